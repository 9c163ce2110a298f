/*
 * Picks the sync action for an idea from its device and cloud revisions, its "Modified" mark,
 * whether the document and cloud copy exist, and whether the cloud state is settled.
 */
#include "CloudSyncDecision.h"

namespace td
{
int DecideSyncAction(const SyncDecisionInput& in) noexcept
{
    if (!in.documentExists)
        return SyncDecision::kDownload;
    if (in.deviceRevision == in.cloudRevision)
    {
        if (in.modified || !in.cloudCopyExists)
            return SyncDecision::kUpload;
        return IsCloudStateSettled(in.cloudState) ? SyncDecision::kInSync : SyncDecision::kUpload;
    }
    // When the device is behind the cloud, a local edit gives a conflict; a device revision ahead
    // of the cloud's falls through to upload.
    if (in.deviceRevision < in.cloudRevision)
        return in.modified ? SyncDecision::kConflict : SyncDecision::kDownload;
    return SyncDecision::kUpload;
}
} // namespace td
