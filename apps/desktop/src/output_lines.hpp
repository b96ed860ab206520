#pragma once
// What the shell writes for programs and people reading its streams, never in its windows: lines on the standard
// error stream, and the agent stdio bridge's own JSON-RPC error messages, which agent clients read. English only,
// outside the text catalogue.

#include <string_view>

namespace quillpost::desktop::lines {

// Lines on the standard error stream.
inline constexpr std::string_view kWindowSizeNotSaved = "Could not save Quillpost window size: ";
inline constexpr std::string_view kPreferencesWindowNotOpened = "Quillpost preferences window could not be opened";
inline constexpr std::string_view kDesktopCouldNotBuild = "Quillpost desktop could not build";
inline constexpr std::string_view kCommandsNotRegistered = "the bridge's commands could not be registered";
inline constexpr std::string_view kBridgeNotDescribed = "the bridge's commands and events could not be described";
inline constexpr std::string_view kBadRequest = "The request could not be read.";
inline constexpr std::string_view kMailToastNotSubmitted =
    "Incoming mail notification could not be submitted to the OS";
inline constexpr std::string_view kAutomaticUpdateFailed = "Automatic Quillpost update check failed: ";

// The agent stdio bridge: its standard error lines and its own JSON-RPC error messages.
inline constexpr std::string_view kAgentUsage = "Usage: Quillpost --agent-stdio --discovery <absolute discovery file>";
inline constexpr std::string_view kAgentDiscoveryRequired =
    "Quillpost agent requires an absolute --discovery path from Settings.";
inline constexpr std::string_view kAgentTokenRequired = "QUILLPOST_AGENT_TOKEN must be provided by the MCP client.";
inline constexpr std::string_view kAgentRuntimeFailed = "Quillpost agent runtime could not start.";
inline constexpr std::string_view kAgentConnectionEnded =
    "Quillpost agent connection ended. Check the desktop app and connection settings.";
inline constexpr std::string_view kAgentMessageTooLarge = "Agent message exceeds the size limit";
inline constexpr std::string_view kAgentAnswerTooLarge = "Agent response exceeds the size limit";
inline constexpr std::string_view kAgentInputFailed = "Agent input could not be read";
inline constexpr std::string_view kAgentOutputFailed = "Agent output could not be written";

inline constexpr std::string_view kAgentInvalidJson = "Invalid JSON";
inline constexpr std::string_view kAgentJsonTooDeep = "Invalid JSON: the request nests deeper than 128 levels";
inline constexpr std::string_view kAgentJsonLoneSurrogate =
    "Invalid JSON: the request holds a lone UTF-16 surrogate, which is not Unicode text";
inline constexpr std::string_view kAgentInvalidRequest = "Invalid JSON-RPC request";
inline constexpr std::string_view kAgentAlreadyInitialized = "This connection is already initialized";
inline constexpr std::string_view kAgentInitializeFirst = "Initialize the MCP connection first";

}  // namespace quillpost::desktop::lines
