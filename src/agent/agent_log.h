#pragma once

#include <QLoggingCategory>

// The agent's own messages: starting, reloading, stopping, its outputs and
// what it tells systemd. MQTT has a category of its own.
Q_DECLARE_LOGGING_CATEGORY(lcAgent)
