# Fails when the engine library references a widget or plot symbol: cmake -DLIBRARY=... -DNM=...
# -P check_engine_symbols.cmake. Qt widget classes start with QWidget, QAbstractButton and the
# like; every QCustomPlot symbol starts with QCP or QCustomPlot.
execute_process(COMMAND ${NM} -C -u ${LIBRARY} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(QWidget|QApplication|QLayout|QAbstractButton|QLabel|QFrame|QCustomPlot|QCP[A-Z])[^\n]*"
       offending "${undefined}")
if(offending)
  list(JOIN offending "\n" listed)
  message(FATAL_ERROR "The engine references widget or plot symbols:\n${listed}")
endif()
message(STATUS "No widget or plot symbol in ${LIBRARY}")
