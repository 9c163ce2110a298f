#pragma once

#include <sstream>
#include <string>

namespace td
{
// Writes the stream's whole text as one log line (the stream is not cleared).
// Lines go to the file logger while one is installed, else to the debugger
// output. Secrets (session keys, passwords) are redacted before writing.
void dbg_message(std::stringstream& text);

// Convenience for a plain line.
void dbg_message(const std::string& text);

// Replaces the process-wide file logger. A null path removes it. The file keeps
// at most the last 64 KiB of what it held, gets the welcome text when it opens
// and is readable by the user only. Safe while other threads log.
void dbg_set_file_logger(char const* path, char const* welcome);

// True while a file logger is installed.
bool dbg_has_file_logger();

// Returns the text with session keys and passwords masked: the values of
// names that say secret, and every occurrence of the current session key.
std::string dbg_redact(const std::string& text);

// Tells the log the current session key, so that the key itself is masked
// wherever it shows up in a line (also in its URL-escaped form), whatever
// name it comes with. An empty key stops that. Safe while other threads log.
void dbg_set_session_key(const std::string& key);
} // namespace td

// Composes a line in a string stream and logs it: TD_DBG("Class::Op " << value);
#define TD_DBG(expr)                                                                               \
    do                                                                                             \
    {                                                                                              \
        std::stringstream td_dbg_stream_;                                                          \
        td_dbg_stream_ << expr;                                                                    \
        ::td::dbg_message(td_dbg_stream_);                                                         \
    } while (false)
