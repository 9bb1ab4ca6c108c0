/*
 * Defines the logging category that the agent's own messages go through.
 */
#include "agent/agent_log.h"

Q_LOGGING_CATEGORY(lcAgent, "pv28d4n.agent")
