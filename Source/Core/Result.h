#pragma once

// Result codes shared by every subsystem. Operations return a td::Result;
// 0 is success, everything else says what went wrong.

namespace td
{
using Result = int;

enum ResultCode : int
{
    Ok = 0,
    Failed = 1,
    NotImplemented = 2,
    WrongState = 3,      // also: no engine
    InvalidArgument = 4,
    OutOfMemory = 5,
    NoDatabase = 7,
    Declined = 8,        // the user declined
    NotFound = 9,        // also: nothing to do
    Refused = 10,        // busy, transport running, login required, wrong thread
    Unavailable = 11,    // load failed, idea or cloud unavailable
    WriteFailed = 12,    // busy saving or syncing, request or save failed
    OutOfRange = 13,
    InUse = 14,          // idea open in another instance or already syncing
    NotLoggedIn = 15,    // not logged in or credentials expired
    Incomplete = 17,     // engine incomplete, download failed
    SourceMissing = 20,
    StreamEnd = 21       // chunk size mismatch, end of query rows
};

inline constexpr bool Succeeded(Result r) noexcept { return r == Ok; }
inline constexpr bool IsFailure(Result r) noexcept { return r != Ok; }
} // namespace td
