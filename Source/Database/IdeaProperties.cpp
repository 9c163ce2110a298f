/*
 * Compares idea records for equality. operator== checks every stored field except the id, then the
 * tag sets exactly. HasSameStoredContent checks the same fields but compares tags only after
 * FoldTagCase has lowered their ASCII letters.
 */
#include "Database/IdeaProperties.h"

#include <tuple>

namespace td::TDDatabase
{
namespace
{
auto StoredFieldsExceptTags(const IdeaProperties& p)
{
    return std::tie(p.uuid, p.name, p.filename, p.notes, p.color, p.track_count, p.duration, p.tempo,
                    p.time_sig_top, p.time_sig_bottom, p.mod_time, p.creation_time, p.times_saved, p.icon);
}
} // namespace

bool IdeaProperties::operator==(const IdeaProperties& other) const
{
    return StoredFieldsExceptTags(*this) == StoredFieldsExceptTags(other) && tags == other.tags;
}

std::set<std::string> FoldTagCase(const std::set<std::string>& tags)
{
    std::set<std::string> folded;
    // Only A to Z are lowered, so {"Drums", "drums"} folds to the single element "drums" and the
    // folded set can be smaller than the input.
    for (auto tag : tags)
    {
        for (auto& c : tag)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        folded.insert(std::move(tag));
    }
    return folded;
}

bool HasSameStoredContent(const IdeaProperties& a, const IdeaProperties& b)
{
    return StoredFieldsExceptTags(a) == StoredFieldsExceptTags(b) && FoldTagCase(a.tags) == FoldTagCase(b.tags);
}
} // namespace td::TDDatabase
