#pragma once

// What a sync does with one idea, decided from its revisions alone. The
// values are those of td::SyncAction: 0 in step, 1 download, 2 upload,
// 3 conflict (both sides changed).

namespace td
{
struct SyncDecisionInput
{
    bool documentExists = false; // the idea document is on this device
    int deviceRevision = 0;      // revision of the device copy of the summary
    int cloudRevision = 0;       // revision of the cloud copy
    bool modified = false;       // the device copy changed since its last upload
    bool cloudCopyExists = false;
    int cloudState = 0;          // the service's state of the idea (cloud copy)
};

namespace SyncDecision
{
constexpr int kInSync = 0;
constexpr int kDownload = 1;
constexpr int kUpload = 2;
constexpr int kConflict = 3;
} // namespace SyncDecision

// True for the cloud states in which equal revisions mean "in step".
constexpr bool IsCloudStateSettled(int state) noexcept { return state == 0 || state == 4; }

// The decision:
// - no document here: download;
// - equal revisions: upload when modified, when there is no cloud copy or
//   when the cloud state is not settled; otherwise in step;
// - cloud newer: download, or conflict when the device copy is modified;
// - device newer: upload.
int DecideSyncAction(const SyncDecisionInput& in) noexcept;
} // namespace td
