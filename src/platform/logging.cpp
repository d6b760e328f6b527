/*
 * Defines the category whose lines logging rules select as "orvane.platform".
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "orvane.platform")
