/*
 * Turns the idea library's operations into statements run through SQLiteWrapper::CDatabase, with
 * every table and column name taken from CIdeaDatabase. CIdeaSelect lays out its columns and runs
 * a single select on its first use. It then either hands out one merged record per GetNextRow call
 * or, through ReadAll, builds the records while SQLite steps the rows; joins, sort terms and the
 * match condition must be set before that first use. CIdeaInsert upserts idea rows keyed on the
 * uuid and then rebuilds each idea's rows in the link table. Records are relinked one by one, or,
 * for batches of kBatchLinkThreshold or more, with a few bulk reads and one insert of links. Tag
 * links need the idea's row, so the write methods store rows before they link tags.
 */
#include "Database/IdeaQueries.h"

#include <unordered_map>
#include <unordered_set>

namespace td::TDDatabase
{
using SQLiteWrapper::CDatabase;
using SQLiteWrapper::DatabaseItem;
using SQLiteWrapper::DatabaseRow;
using SQLiteWrapper::DatabaseRows;
using SQLiteWrapper::WhereClause;

namespace
{
template <typename T>
const std::vector<T>* OrNull(const std::vector<T>& list)
{
    // An empty list is passed as null, so the wrapper is given no clause of that kind at all
    // rather than an empty one.
    return list.empty() ? nullptr : &list;
}

std::vector<WhereClause> OneTerm(ETable table, EColumn column, DatabaseItem value)
{
    // A one-term where list, an equality test since like is false, used to find an idea by uuid or
    // a tag by name.
    return {WhereClause(CIdeaDatabase::GetTable(table), CIdeaDatabase::GetColumnName(column), std::move(value), false)};
}

std::string Qualified(EColumn column)
{
    // Prefixes the column with the table that GetColumnTable assigns to it, so text conditions
    // name one column even when several joined tables are in scope.
    return CIdeaDatabase::GetTable(CIdeaDatabase::GetColumnTable(column)) + "." + CIdeaDatabase::GetColumnName(column);
}

// Tag names compare like the tags.name column (COLLATE NOCASE): without
// regard to ASCII case.
std::string TagKey(const std::string& name)
{
    // Uses the same ASCII folding as FoldTagCase: "Vocals" and "VOCALS" both give the key
    // "vocals".
    std::string key = name;
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}
} // namespace

// ---------------------------------------------------------------------------

void CBaseDatabaseQuery::AddWhere(EColumn column, const DatabaseItem& value, bool like, bool orTerm)
{
    // The term is bound to m_table, the query's own table; orTerm is carried in the term's m_or
    // flag for the wrapper to combine the terms.
    WhereClause term(m_table, CIdeaDatabase::GetColumnName(column), value, like);
    term.m_or = orTerm;
    m_where.push_back(std::move(term));
}

void CBaseDatabaseQuery::AddWhere(ETable table, EColumn column, const DatabaseItem& value, bool like, bool orTerm)
{
    WhereClause term(CIdeaDatabase::GetTable(table), CIdeaDatabase::GetColumnName(column), value, like);
    term.m_or = orTerm;
    m_where.push_back(std::move(term));
}

void CBaseSelectQuery::AddSort(EColumn column, SQLiteWrapper::OrderByClause::SortOrder order, bool collateNoCase)
{
    // The sort key is qualified with its table, so with joins the ORDER BY names one column;
    // collateNoCase asks for case-blind ordering.
    m_sort.emplace_back(CIdeaDatabase::GetTable(CIdeaDatabase::GetColumnTable(column)) + "."
                            + CIdeaDatabase::GetColumnName(column),
                        order,
                        collateNoCase);
}

void CBaseSelectQuery::AddJoin(ETable joinTable, EColumn joinColumn, ETable onTable, EColumn onColumn,
                               SQLiteWrapper::Join::Type type)
{
    // Joins are read by LayOutColumns when the query first runs, so a join added after that would
    // never reach the select.
    jassert(!m_executed);
    m_joins.emplace_back(CIdeaDatabase::GetTable(joinTable),
                         CIdeaDatabase::GetColumnName(joinColumn),
                         CIdeaDatabase::GetTable(onTable),
                         CIdeaDatabase::GetColumnName(onColumn),
                         type);
}

void CBaseSelectQuery::ClearJoins()
{
    jassert(!m_executed);
    m_joins.clear();
}

// ---------------------------------------------------------------------------
// Idea select

CIdeaSelect::CIdeaSelect(SQLiteWrapper::CDatabase* db, bool includeTags) : CBaseSelectQuery(db)
{
    // Selects from the ideas table; with includeTags the two left joins are added at once.
    m_table = CIdeaDatabase::GetTable(Ideas);
    if (includeTags)
        IncludeTagsInResults(true);
}

void CIdeaSelect::IncludeTagsInResults(bool on)
{
    jassert(!m_executed);
    // Off clears every join on the query, including any that were added through AddJoin.
    if (!on)
    {
        ClearJoins();
        return;
    }
    // Left joins keep ideas that have no tags, so such an idea still comes back as one row.
    AddJoin(IdeasTags, IdeaTagIdeaId, Ideas, Id, SQLiteWrapper::Join::Left);
    AddJoin(Tags, TagId, IdeasTags, IdeaTagTagId, SQLiteWrapper::Join::Left);
    // tags.name is attached as an extra column of the last join; LayOutColumns finds it there and
    // records its position in m_tagColumn.
    m_joins.back().m_extraColumns.emplace_back(CIdeaDatabase::GetTable(Tags), CIdeaDatabase::GetColumnName(TagName));
}

void CIdeaSelect::RestrictToIdeasMatching(const std::string& pattern)
{
    jassert(!m_executed);
    const auto ideas = CIdeaDatabase::GetTable(Ideas);
    const auto tags = CIdeaDatabase::GetTable(Tags);
    const auto links = CIdeaDatabase::GetTable(IdeasTags);
    // The condition reads: ideas.id IN (ids whose name LIKE ? UNION ALL ids linked to a tag whose
    // name LIKE ?). UNION ALL can list an id twice, but IN only tests membership, so the repeat
    // does not duplicate result rows.
    m_condition.m_text = Qualified(Id) + " IN (SELECT " + Qualified(Id) + " FROM " + ideas + " WHERE " + Qualified(Name)
                         + " LIKE ? UNION ALL SELECT " + Qualified(IdeaTagIdeaId) + " FROM " + links + " WHERE "
                         + Qualified(IdeaTagTagId) + " IN (SELECT " + Qualified(TagId) + " FROM " + tags + " WHERE "
                         + Qualified(TagName) + " LIKE ?))";
    // One value per placeholder, in order: first the name pattern, then the tag pattern.
    m_condition.m_values = {DatabaseItem(pattern), DatabaseItem(pattern)};
}

Result CBaseSelectQuery::ReadAll(std::vector<IdeaProperties>& records)
{
    // The remembered size lets a failure remove only what this call appended, so records the
    // caller already held are kept.
    const size_t before = records.size();
    IdeaProperties record;
    // Loops until GetNextRow returns something other than Ok. A select that found no rows returns
    // Failed but leaves HasFailed false, so that case ends here as Ok with nothing appended.
    while (GetNextRow(record) == Ok)
    {
        records.push_back(std::move(record));
        // The record is reset after the move, so the next row starts from the defaults (id -1, no
        // tags); GetNextRow only ever adds to tags and does not clear them.
        record = IdeaProperties();
    }
    if (HasFailed())
    {
        records.resize(before);
        return Failed;
    }
    return Ok;
}

void CIdeaSelect::LayOutColumns()
{
    // Both lists are rebuilt from scratch, so a second layout would not append duplicate columns.
    m_columns.clear();
    m_fields.clear();
    // Takes every column from Id through TimesSaved in enum order, so result column i fills field
    // Id+i. Id therefore lands in column 0, which the row merging reads as the idea id.
    for (int32_t c = Id; c <= TimesSaved; ++c)
    {
        m_columns.push_back(CIdeaDatabase::GetColumnName(static_cast<EColumn>(c)));
        m_fields.push_back(static_cast<EColumn>(c));
    }
    m_hasTagColumn = false;
    for (const auto& join : m_joins)
        for (const auto& extra : join.m_extraColumns)
        {
            // extra holds (table, column), and GetColumnType maps that pair back to its EColumn.
            // The extra columns follow the 15 idea columns, so with the tag joins the tag name
            // sits at index 15.
            const auto field = CIdeaDatabase::GetColumnType(extra.second, extra.first);
            if (field == TagName)
            {
                m_tagColumn = m_fields.size();
                m_hasTagColumn = true;
            }
            m_fields.push_back(field);
        }
    // The rows of one idea are merged into one record, which needs them to
    // arrive one after another: the idea id is the last sort key, so ideas
    // that tie on the caller's sort key never interleave.
    if (!m_joins.empty())
        AddSort(Id, SQLiteWrapper::OrderByClause::Ascending, false);
}

Result CIdeaSelect::GetNextRow(IdeaProperties& record)
{
    // No connection counts as a failure, which HasFailed distinguishes from an empty result.
    if (!HasConnection())
    {
        m_failed = true;
        return Failed;
    }

    if (!m_executed)
    {
        // Marked as executed before running, so a failed or empty select is not retried; later
        // calls find m_rows empty and return StreamEnd.
        m_executed = true;
        LayOutColumns();
        const auto outcome = m_db->SelectRows(m_table, &m_columns, OrNull(m_where), OrNull(m_joins), OrNull(m_sort),
                                              m_rows, m_distinct, m_condition.m_text.empty() ? nullptr : &m_condition);
        // Only SelectOutcome::Failed sets m_failed; an outcome without rows also returns Failed
        // here, but HasFailed stays false.
        m_failed = outcome == CDatabase::SelectOutcome::Failed;
        if (outcome != CDatabase::SelectOutcome::Rows)
            return Failed;
    }

    if (m_nextRow >= m_rows.size())
        return StreamEnd;

    const size_t row = m_nextRow;
    // Stops at the shorter of the layout and the row, so a short row leaves the remaining fields
    // of the caller's record as they were.
    for (size_t i = 0; i < m_fields.size() && i < m_rows[row].size(); ++i)
        Store(record, m_fields[i], m_rows[row][i]);

    // With joins, the following rows that carry the same id in column 0 belong to this idea, and
    // only their tag column is read. For example, rows (7,…,"bass"), (7,…,"drums"), (9,…) give
    // idea 7 the tags {bass, drums}, and the next call starts at the row of idea 9.
    size_t next = row + 1;
    if (!m_joins.empty())
    {
        while (next < m_rows.size() && !m_rows[next].empty()
               && static_cast<int64_t>(SQLiteWrapper::ToInt(m_rows[next][0])) == record.id)
        {
            if (m_hasTagColumn && m_tagColumn < m_rows[next].size())
                Store(record, TagName, m_rows[next][m_tagColumn]);
            ++next;
        }
    }
    // The cursor moves past every row that was merged into this record.
    m_nextRow = next;
    return Ok;
}

Result CIdeaSelect::ReadAll(std::vector<IdeaProperties>& records)
{
    // Once GetNextRow has run, the rows it already collected are drained through the base loop
    // instead.
    if (m_executed)
        return CBaseSelectQuery::ReadAll(records);
    if (!HasConnection())
    {
        m_failed = true;
        return Failed;
    }
    // Set before stepping, so a later GetNextRow does not run the select again; m_rows stays
    // empty, so that call returns StreamEnd.
    m_executed = true;
    LayOutColumns();

    // A row continues the record before it when it names the same idea
    // (only a select with tags has several rows per idea).
    const size_t before = records.size();
    // Rows are merged only when there are joins; without them each row is one idea.
    const bool merge = !m_joins.empty();
    const auto outcome = m_db->SelectEach(
        m_table, &m_columns, OrNull(m_where), OrNull(m_joins), OrNull(m_sort),
        [&](const CDatabase::RowReader& row) {
            const auto count = static_cast<size_t>(row.Count());
            // A row continues the last record only when that record was appended by this call
            // (size above before), so an earlier record of the caller's with the same id is never
            // extended.
            if (merge && records.size() > before && count > 0
                && static_cast<int64_t>(SQLiteWrapper::ToInt(row.Item(0))) == records.back().id)
            {
                if (m_hasTagColumn && m_tagColumn < count)
                    Store(records.back(), TagName, row, static_cast<int>(m_tagColumn));
                return;
            }
            // emplace_back gives a default record (id -1, no tags) that the row's columns then
            // fill.
            auto& record = records.emplace_back();
            for (size_t i = 0; i < m_fields.size() && i < count; ++i)
                Store(record, m_fields[i], row, static_cast<int>(i));
        },
        m_distinct, m_condition.m_text.empty() ? nullptr : &m_condition);
    m_failed = outcome == CDatabase::SelectOutcome::Failed;
    if (m_failed)
    {
        // On failure the partly built records are dropped, which leaves the vector as the caller
        // passed it.
        records.resize(before);
        return Failed;
    }
    return Ok;
}

void CIdeaSelect::PopulateQueryResults(IdeaProperties& record, const std::string& column, const std::string& table,
                                       size_t row, size_t columnIndex) const
{
    // A row or column out of range leaves the record unchanged.
    if (row >= m_rows.size() || columnIndex >= m_rows[row].size())
        return;
    // The result column's name and table are mapped to the record field it fills.
    Store(record, CIdeaDatabase::GetColumnType(column, table), m_rows[row][columnIndex]);
}

namespace
{
std::string* TextField(IdeaProperties& record, EColumn field)
{
    // Lists the text columns once so both Store overloads share it. TagName is not among them,
    // because it adds to a set instead of replacing a string.
    switch (field)
    {
        case Uuid: return &record.uuid;
        case Filename: return &record.filename;
        case Name: return &record.name;
        case Notes: return &record.notes;
        case Icon: return &record.icon;
        default: return nullptr;
    }
}
} // namespace

void CIdeaSelect::Store(IdeaProperties& record, EColumn field, const CDatabase::RowReader& row, int column)
{
    // Texts, the bulk of a record, are copied once, straight from the row;
    // every other value goes the way of a collected row.
    if (const char* text = row.Text(column))
    {
        // A text column is assigned straight from the row's text, without building a DatabaseItem
        // first.
        if (auto* target = TextField(record, field))
        {
            target->assign(text);
            return;
        }
        if (field == TagName)
        {
            // An empty tag name is not added, the same as in the DatabaseItem overload.
            if (*text != 0)
                record.tags.emplace(text);
            return;
        }
    }
    // Non-text fields, and any column for which Text gives no text, go through a DatabaseItem.
    Store(record, field, row.Item(column));
}

void CIdeaSelect::Store(IdeaProperties& record, EColumn field, const DatabaseItem& value)
{
    using namespace SQLiteWrapper;
    if (auto* target = TextField(record, field))
    {
        *target = ToStr(value);
        return;
    }
    // Each conversion keeps the field's declared type: the time signature parts become uint32_t,
    // and the two millisecond times use the 64-bit conversion.
    switch (field)
    {
        case Id: record.id = static_cast<int64_t>(ToInt(value)); break;
        case Color: record.color = ToInt(value); break;
        case TimeSigTop: record.time_sig_top = static_cast<uint32_t>(ToInt(value)); break;
        case TimeSigBottom: record.time_sig_bottom = static_cast<uint32_t>(ToInt(value)); break;
        case TimesSaved: record.times_saved = ToInt(value); break;
        case TrackCount: record.track_count = ToUInt(value); break;
        case Duration: record.duration = ToDouble(value); break;
        case Tempo: record.tempo = ToDouble(value); break;
        case ModTime: record.mod_time = ToLongLong(value); break;
        case CreationTime: record.creation_time = ToLongLong(value); break;
        case TagName:
        {
            auto tag = ToStr(value);
            // Empty names are skipped, so they never enter the tag set.
            if (!tag.empty())
                record.tags.insert(std::move(tag));
            break;
        }
        default:
            // Reaching this means the layout mapped a column to a field that Store does not
            // handle.
            jassertfalse; // not a column of an idea record
            break;
    }
}

// ---------------------------------------------------------------------------
// Tag select

CTagSelect::CTagSelect(SQLiteWrapper::CDatabase* db) : CBaseDatabaseQuery(db)
{
    m_table = CIdeaDatabase::GetTable(Tags);
}

Result CTagSelect::GetNextRow(std::string* name)
{
    // A null output is refused before any select runs, so the query stays unexecuted and can still
    // be used.
    if (name == nullptr)
        return Failed;
    if (!HasConnection())
    {
        m_failed = true;
        return Failed;
    }

    if (!m_executed)
    {
        m_executed = true;
        // Selects only the tag name column, with no joins or sort terms, so the names come back in
        // whatever order SQLite returns them.
        m_columns = {CIdeaDatabase::GetColumnName(TagName)};
        const auto outcome = m_db->SelectRows(m_table, &m_columns, OrNull(m_where), nullptr, nullptr, m_rows, m_distinct);
        m_failed = outcome == CDatabase::SelectOutcome::Failed;
        if (outcome != CDatabase::SelectOutcome::Rows)
            return Failed;
    }

    if (m_nextRow >= m_rows.size())
        return StreamEnd;
    const auto& row = m_rows[m_nextRow++];
    *name = row.empty() ? std::string() : SQLiteWrapper::ToStr(row[0]);
    return Ok;
}

// ---------------------------------------------------------------------------
// Idea writes

CIdeaInsert::CIdeaInsert(SQLiteWrapper::CDatabase* db) : CBaseDatabaseQuery(db)
{
    m_table = CIdeaDatabase::GetTable(Ideas);
}

std::vector<std::string> CIdeaInsert::GetRowColumns()
{
    std::vector<std::string> columns;
    // Starts at Uuid rather than Id, so the table assigns the id; the 14 columns match
    // GetRowValues one for one.
    for (int32_t c = Uuid; c <= TimesSaved; ++c)
        columns.push_back(CIdeaDatabase::GetColumnName(static_cast<EColumn>(c)));
    return columns;
}

DatabaseRow CIdeaInsert::GetRowValues(const IdeaProperties& r)
{
    // Values follow the enum order from Uuid to TimesSaved; reordering this list or GetRowColumns
    // without the other would write values into the wrong columns.
    return {DatabaseItem(r.uuid),
            DatabaseItem(r.filename),
            DatabaseItem(r.name),
            DatabaseItem(r.notes),
            DatabaseItem(static_cast<int32_t>(r.color)),
            DatabaseItem(static_cast<uint32_t>(r.track_count)),
            DatabaseItem(r.duration),
            DatabaseItem(r.tempo),
            DatabaseItem(static_cast<uint32_t>(r.time_sig_top)),
            DatabaseItem(static_cast<uint32_t>(r.time_sig_bottom)),
            DatabaseItem(static_cast<int64_t>(r.mod_time)),
            DatabaseItem(static_cast<int64_t>(r.creation_time)),
            DatabaseItem(r.icon),
            DatabaseItem(static_cast<int32_t>(r.times_saved))};
}

Result CIdeaInsert::InsertOrReplace(const IdeaProperties& record, bool checkExisting)
{
    if (!HasConnection())
        return Failed;

    const auto columns = GetRowColumns();
    DatabaseRows rows{GetRowValues(record)};

    if (checkExisting)
    {
        // The present row would be overwritten field by field with the
        // record's values, which is the record's row again: the statement
        // is the same either way.
        DatabaseRows existing;
        const auto byUuid = OneTerm(Ideas, Uuid, record.uuid);
        m_db->Select(m_table, &columns, &byUuid, nullptr, nullptr, existing, false);
    }

    // With true the insert is the uuid-keyed upsert, so a stored idea keeps its id. A failed
    // insert returns before any tag is touched.
    if (!m_db->Insert(m_table, columns, rows, true))
        return Failed;
    return InsertOrUpdateTags(record.uuid, record.tags);
}

Result CIdeaInsert::InsertOrReplace(const std::vector<IdeaProperties>& records)
{
    // Pointers into the caller's vector, which lives for the whole call; this lets both overloads
    // share the pointer version.
    std::vector<const IdeaProperties*> pointers;
    pointers.reserve(records.size());
    for (const auto& record : records)
        pointers.push_back(&record);
    return InsertOrReplace(pointers);
}

Result CIdeaInsert::InsertOrReplace(const std::vector<const IdeaProperties*>& records)
{
    if (!HasConnection())
        return Failed;

    DatabaseRows rows;
    // All rows go in one Insert; if it fails, no tags are linked.
    rows.reserve(records.size());
    for (const auto* record : records)
        rows.push_back(GetRowValues(*record));
    if (!m_db->Insert(m_table, GetRowColumns(), rows, true))
        return Failed;

    // Every record, also one without tags: a row that was stored already
    // keeps its links through the upsert, and they must follow the record.
    return LinkTags(records);
}

Result CIdeaInsert::Update(const IdeaProperties& record)
{
    // A failed row update returns before any tag is touched.
    if (UpdateRow(record) != Ok)
        return Failed;
    return InsertOrUpdateTags(record.uuid, record.tags);
}

Result CIdeaInsert::Update(const std::vector<const IdeaProperties*>& records)
{
    if (!HasConnection())
        return Failed;
    // Stops at the first row that fails; rows already updated keep their new values, and no tags
    // are linked.
    for (const auto* record : records)
        if (UpdateRow(*record) != Ok)
            return Failed;
    return LinkTags(records);
}

Result CIdeaInsert::UpdateRow(const IdeaProperties& r)
{
    if (!HasConnection())
        return Failed;

    auto name = [](EColumn c) { return CIdeaDatabase::GetColumnName(c); };
    // Sets every stored column except uuid, which is the key in the where term, and the id.
    const std::vector<SQLiteWrapper::ColumnValuePair> pairs{
        {name(Filename), DatabaseItem(r.filename)},
        {name(Name), DatabaseItem(r.name)},
        {name(Notes), DatabaseItem(r.notes)},
        {name(Color), DatabaseItem(static_cast<int32_t>(r.color))},
        {name(TrackCount), DatabaseItem(static_cast<uint32_t>(r.track_count))},
        {name(Duration), DatabaseItem(r.duration)},
        {name(Tempo), DatabaseItem(r.tempo)},
        {name(TimeSigTop), DatabaseItem(static_cast<uint32_t>(r.time_sig_top))},
        {name(TimeSigBottom), DatabaseItem(static_cast<uint32_t>(r.time_sig_bottom))},
        {name(ModTime), DatabaseItem(static_cast<int64_t>(r.mod_time))},
        {name(CreationTime), DatabaseItem(static_cast<int64_t>(r.creation_time))},
        {name(Icon), DatabaseItem(r.icon)},
        {name(TimesSaved), DatabaseItem(static_cast<int32_t>(r.times_saved))}};
    // Matched on uuid, so this changes at most the row of that uuid.
    const auto where = OneTerm(Ideas, Uuid, r.uuid);
    return m_db->Update(m_table, pairs, &where) ? Ok : Failed;
}

Result CIdeaInsert::MoveFileNameAside(const std::string& uuid)
{
    if (!HasConnection())
        return Failed;
    // A '/' never appears in a document's bare file name, and the uuid is
    // unique, so the stand-in clashes with no other row.
    const std::vector<SQLiteWrapper::ColumnValuePair> pairs{
        {CIdeaDatabase::GetColumnName(Filename), DatabaseItem("/moving/" + uuid)}};
    // Only the filename column of that uuid's row is changed.
    const auto where = OneTerm(Ideas, Uuid, uuid);
    return m_db->Update(m_table, pairs, &where) ? Ok : Failed;
}

Result CIdeaInsert::InsertOrUpdateTags(const std::string& uuid, const std::set<std::string>& tags)
{
    if (!HasConnection())
        return Failed;

    const std::string tagsTable = CIdeaDatabase::GetTable(Tags);
    const std::string linkTable = CIdeaDatabase::GetTable(IdeasTags);

    // 1. Every tag gets a row; names that exist already (in any ASCII case)
    //    keep the spelling stored first.
    if (!tags.empty())
    {
        DatabaseRows tagRows;
        for (const auto& tag : tags)
            tagRows.push_back({DatabaseItem(tag)});
        // A plain insert without upsert, so names already stored in any case keep their stored
        // spelling. Its result is not checked, because step 4 finds any tag that still has no row.
        m_db->Insert(tagsTable, {CIdeaDatabase::GetColumnName(TagName)}, tagRows, false);
    }

    // 2. The idea's id. Without its row there is nothing to link.
    DatabaseRows idRows;
    const std::vector<std::string> idColumn{CIdeaDatabase::GetColumnName(Id)};
    const auto byUuid = OneTerm(Ideas, Uuid, uuid);
    // Without the idea's row this returns before any link is dropped, so the idea's existing links
    // stay as they were.
    if (!m_db->Select(m_table, &idColumn, &byUuid, nullptr, nullptr, idRows, false) || idRows[0].empty())
        return Failed;
    const int64_t ideaId = SQLiteWrapper::ToLongLong(idRows[0][0]);

    // 3. Drop the idea's links.
    std::vector<WhereClause> byIdea{
        WhereClause(linkTable, CIdeaDatabase::GetColumnName(IdeaTagIdeaId), DatabaseItem(ideaId), false)};
    // All of the idea's links go first, so a tag removed from the set loses its link. The result
    // of the delete is not checked.
    m_db->Delete(linkTable, &byIdea);

    // 4. One link per tag whose row can be read back.
    bool missingTag = false;
    DatabaseRows links;
    const std::vector<std::string> tagColumns{CIdeaDatabase::GetColumnName(TagId), CIdeaDatabase::GetColumnName(TagName)};
    for (const auto& tag : tags)
    {
        DatabaseRows tagRow;
        const auto byName = OneTerm(Tags, TagName, tag);
        // The lookup is by name equality on the case-blind column, so "Bass" finds a stored "bass"
        // row and links to it.
        if (m_db->Select(tagsTable, &tagColumns, &byName, nullptr, nullptr, tagRow, false) && !tagRow[0].empty())
            links.push_back({DatabaseItem(ideaId), DatabaseItem(SQLiteWrapper::ToLongLong(tagRow[0][0]))});
        else
            missingTag = true;
    }

    // 5. Write the links.
    Result result = missingTag ? Failed : Ok;
    // A missing tag has already made the result Failed, but the tags that were found are still
    // linked here.
    if (!links.empty())
    {
        const std::vector<std::string> linkColumns{CIdeaDatabase::GetColumnName(IdeaTagIdeaId),
                                                   CIdeaDatabase::GetColumnName(IdeaTagTagId)};
        if (!m_db->Insert(linkTable, linkColumns, links, false))
            result = Failed;
    }

    // 6. Tags that no idea uses any more go.
    if (m_purgeAfterLinking)
        PurgeUnusedTags();
    return result;
}

Result CIdeaInsert::LinkTags(const std::vector<const IdeaProperties*>& records)
{
    if (!HasConnection())
        return Failed;
    // Below 32 records, the records are relinked one at a time through InsertOrUpdateTags.
    if (records.size() < kBatchLinkThreshold)
        return LinkTagsOneByOne(records);

    const std::string tagsTable = CIdeaDatabase::GetTable(Tags);
    const std::string linkTable = CIdeaDatabase::GetTable(IdeasTags);

    // 1. Every tag gets a row (see InsertOrUpdateTags), in the order the
    //    records give them, so that of two spellings of one tag the one
    //    stored first is the one one-by-one linking would keep.
    std::unordered_set<std::string> allTags;
    DatabaseRows tagRows;
    for (const auto* record : records)
        for (const auto& tag : record->tags)
            if (allTags.insert(tag).second)
                tagRows.push_back({DatabaseItem(tag)});
    if (!tagRows.empty())
        m_db->Insert(tagsTable, {CIdeaDatabase::GetColumnName(TagName)}, tagRows, false);

    // 2. The ids of the ideas and of the tags, read once.
    std::unordered_map<std::string, int64_t> ideaIds;
    {
        DatabaseRows rows;
        const std::vector<std::string> columns{CIdeaDatabase::GetColumnName(Id), CIdeaDatabase::GetColumnName(Uuid)};
        // Reads the id and uuid of every idea in the table, not only those of these records, in
        // one select.
        if (m_db->SelectRows(m_table, &columns, nullptr, nullptr, nullptr, rows) == CDatabase::SelectOutcome::Failed)
            return Failed;
        ideaIds.reserve(rows.size());
        for (const auto& row : rows)
            if (row.size() == 2)
                ideaIds.emplace(SQLiteWrapper::ToStr(row[1]), SQLiteWrapper::ToLongLong(row[0]));
    }
    std::unordered_map<std::string, int64_t> tagIds;
    if (!allTags.empty())
    {
        DatabaseRows rows;
        const std::vector<std::string> columns{CIdeaDatabase::GetColumnName(TagId), CIdeaDatabase::GetColumnName(TagName)};
        if (m_db->SelectRows(tagsTable, &columns, nullptr, nullptr, nullptr, rows) == CDatabase::SelectOutcome::Failed)
            return Failed;
        tagIds.reserve(rows.size());
        for (const auto& row : rows)
            if (row.size() == 2)
                tagIds.emplace(TagKey(SQLiteWrapper::ToStr(row[1])), SQLiteWrapper::ToLongLong(row[0]));
    }

    // Ideas that have links at all (new ones have none).
    std::unordered_set<int64_t> linkedIdeas;
    {
        DatabaseRows rows;
        const std::vector<std::string> columns{CIdeaDatabase::GetColumnName(IdeaTagIdeaId)};
        // The final true makes the select distinct, so each linked idea id comes back once.
        if (m_db->SelectRows(linkTable, &columns, nullptr, nullptr, nullptr, rows, true)
            == CDatabase::SelectOutcome::Failed)
            return Failed;
        linkedIdeas.reserve(rows.size());
        for (const auto& row : rows)
            if (!row.empty())
                linkedIdeas.insert(SQLiteWrapper::ToLongLong(row[0]));
    }

    // 3. Drop each idea's links and collect its new ones. A uuid given
    //    twice ends with the links of its last record, as one by one.
    std::unordered_map<std::string, size_t> lastOfUuid;
    for (size_t i = 0; i < records.size(); ++i)
        lastOfUuid[records[i]->uuid] = i;
    Result result = Ok;
    DatabaseRows links;
    for (size_t i = 0; i < records.size(); ++i)
    {
        const auto* record = records[i];
        if (lastOfUuid[record->uuid] != i)
            continue;
        const auto idea = ideaIds.find(record->uuid);
        if (idea == ideaIds.end())
        {
            result = Failed; // nothing to link, nothing changed for it
            continue;
        }
        // The delete is skipped for ideas that have no links, which saves one statement per new
        // idea.
        if (linkedIdeas.count(idea->second) != 0)
        {
            const std::vector<WhereClause> byIdea{
                WhereClause(linkTable, CIdeaDatabase::GetColumnName(IdeaTagIdeaId), DatabaseItem(idea->second), false)};
            m_db->Delete(linkTable, &byIdea);
        }
        for (const auto& tag : record->tags)
        {
            const auto found = tagIds.find(TagKey(tag));
            if (found != tagIds.end())
                links.push_back({DatabaseItem(idea->second), DatabaseItem(found->second)});
            else
                result = Failed;
        }
    }

    // 4. Write the links.
    if (!links.empty())
    {
        const std::vector<std::string> linkColumns{CIdeaDatabase::GetColumnName(IdeaTagIdeaId),
                                                   CIdeaDatabase::GetColumnName(IdeaTagTagId)};
        // The links of the whole batch go in one insert.
        if (!m_db->Insert(linkTable, linkColumns, links, false))
            result = Failed;
    }

    if (m_purgeAfterLinking)
        PurgeUnusedTags();
    return result;
}

Result CIdeaInsert::LinkTagsOneByOne(const std::vector<const IdeaProperties*>& records)
{
    // One purge at the end instead of one per record.
    const bool purge = m_purgeAfterLinking;
    // InsertOrUpdateTags purges while the flag is set, so the flag is cleared for the loop and
    // restored afterwards.
    m_purgeAfterLinking = false;
    Result result = Ok;
    for (const auto* record : records)
    {
        const Result r = InsertOrUpdateTags(record->uuid, record->tags);
        // Keeps the first failure while the remaining records are still relinked.
        if (result == Ok)
            result = r;
    }
    m_purgeAfterLinking = purge;
    // An empty batch does no purge.
    if (purge && !records.empty())
        PurgeUnusedTags();
    return result;
}

std::string CIdeaInsert::GetPurgeStatement()
{
    // The statement reads: DELETE FROM tags WHERE tag id NOT IN (SELECT link tag id FROM links),
    // with the names as CIdeaDatabase gives them.
    return "DELETE FROM " + CIdeaDatabase::GetTable(Tags) + " WHERE " + Qualified(TagId) + " NOT IN (SELECT "
           + Qualified(IdeaTagTagId) + " FROM " + CIdeaDatabase::GetTable(IdeasTags) + ");";
}

bool CIdeaInsert::PurgeUnusedTags()
{
    if (!HasConnection())
        return false;
    // One pass over the tags, each looked up in the index of ideas_tags.tag_id.
    return m_db->ExecuteStatement(SQLiteWrapper::SqlStatement{GetPurgeStatement(), {}});
}

// ---------------------------------------------------------------------------
// Idea delete

CIdeaDelete::CIdeaDelete(SQLiteWrapper::CDatabase* db) : CBaseDatabaseQuery(db)
{
    m_table = CIdeaDatabase::GetTable(Ideas);
}

Result CIdeaDelete::Delete(const std::string& uuid)
{
    if (!HasConnection())
        return Failed;
    // Only the ideas row is deleted; this statement itself does not touch the link table.
    const std::vector<WhereClause> where{WhereClause(m_table, CIdeaDatabase::GetColumnName(Uuid), DatabaseItem(uuid), false)};
    return m_db->Delete(m_table, &where) ? Ok : Failed;
}
} // namespace td::TDDatabase
