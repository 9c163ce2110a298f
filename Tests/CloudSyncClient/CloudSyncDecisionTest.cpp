/*
 * Checks td::DecideSyncAction against a table of cases, each giving the input fields in the order
 * of the comment above the table and the action expected. For example, equal revisions are in sync
 * only with cloud state 0 or 4, and a newer cloud revision is a download unless the document is
 * modified, which makes a conflict.
 */
#include "CloudSync/CloudSyncDecision.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::SyncDecision;

TEST(CloudSyncDecision, RevisionsDecideWhatASyncDoes)
{
    struct Case
    {
        const char* what;
        td::SyncDecisionInput in;
        int expected;
    };
    // documentExists, device, cloud, modified, cloudCopyExists, cloudState
    const Case cases[] = {
        {"no document here", {false, 5, 5, true, true, 0}, kDownload},
        {"no document, no cloud copy", {false, 0, 0, false, false, 0}, kDownload},
        {"equal, settled", {true, 5, 5, false, true, 0}, kInSync},
        {"equal, state 4", {true, 5, 5, false, true, 4}, kInSync},
        {"equal, state 1 (files missing)", {true, 5, 5, false, true, 1}, kUpload},
        {"equal, state 6", {true, 5, 5, false, true, 6}, kUpload},
        {"equal, modified", {true, 5, 5, true, true, 0}, kUpload},
        {"equal, modified, state 1", {true, 5, 5, true, true, 1}, kUpload},
        {"equal, no cloud copy", {true, 0, 0, false, false, 0}, kUpload},
        {"cloud newer", {true, 5, 7, false, true, 0}, kDownload},
        {"cloud newer, modified", {true, 5, 7, true, true, 0}, kConflict},
        {"device newer", {true, 8, 7, false, true, 0}, kUpload},
        {"device newer, modified", {true, 8, 7, true, true, 0}, kUpload},
    };
    for (const auto& c : cases)
    {
        // Labels any failure with the row's description, since one loop checks every row.
        SCOPED_TRACE(c.what);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(td::DecideSyncAction(c.in), c.expected);
    }
}
} // namespace
