/*
 * Defines the logging category that the header only declares.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcApp, "orvane.app")
