#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "station_feed.h"

class QLabel;
class QTabWidget;
class ASDSpectrumPanel;
class TimeSeriesPanel;
class WrappingLabel;

// A station watched live through the broker, in a window of its own: its A, B and A − B with
// the live view's plots and measuring tools (hold and inspect, cursors, statistics, spectra,
// band noise, exports), its timing verdict, its recording's progress and its set-up. Read-only:
// it has no sensor controls and sends the station nothing.
class StationWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int INITIAL_WIDTH = 1200;
    static constexpr int INITIAL_HEIGHT = 1000;
    static constexpr int MINIMUM_WIDTH = 960;
    static constexpr int MINIMUM_HEIGHT = 780;
    // As wide as the live window's side column.
    static constexpr int SIDE_COLUMN_WIDTH = 356;

    // Watches through feed (taken as a Qt child) and starts it.
    explicit StationWindow(StationFeed* feed, QWidget* parent = nullptr);

    // What the feed delivers; public so that the window can be shown rows without a broker.
    void show_rows(const std::vector<StationRow>& rows);
    void show_meta(const station_protocol::Meta& meta);
    void show_state(const QString& state);
    void show_progress(const QString& line);
    void show_event(const QString& text);
    void show_connection(bool connected);
    void show_refusal(const QString& reason, bool final);

    QLabel* connection_label() const { return _connection; }
    QLabel* state_label() const { return _state; }
    QLabel* verdict_label() const { return _verdict; }
    QLabel* progress_label() const;
    QLabel* setup_label() const;
    QLabel* event_label() const;
    TimeSeriesPanel* time_series() const { return _time_series; }
    ASDSpectrumPanel* spectrum() const { return _spectrum; }
    QTabWidget* plot_tabs() const { return _tabs; }

private:
    void _set_verdict(const QString& verdict);

    const QString _where;  // "station at host:port"
    QLabel* _connection = nullptr;
    QLabel* _state = nullptr;
    QLabel* _verdict = nullptr;
    WrappingLabel* _progress = nullptr;
    WrappingLabel* _setup = nullptr;
    WrappingLabel* _event = nullptr;
    TimeSeriesPanel* _time_series = nullptr;
    ASDSpectrumPanel* _spectrum = nullptr;
    QTabWidget* _tabs = nullptr;
    // The first row's UTC: the plots' host time counts from it.
    std::optional<std::int64_t> _origin_utc_ms;
    bool _refused_for_good = false;
};
