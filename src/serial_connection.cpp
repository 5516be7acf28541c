#include "serial_connection.h"
