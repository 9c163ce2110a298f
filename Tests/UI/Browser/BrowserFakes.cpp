/*
 * Implements the out-of-line parts of the browser test doubles: the fake controller's attribute
 * update and delete, its call counter, and the temporary idea library. The controller appends each
 * call's name to `calls` and forwards real work to whatever `database` points at. Its
 * ShowMessageBox stores titles and callbacks, so a test can answer a box later. TempLibrary owns
 * two fresh temporary folders and points the configuration's ideas folder at one of them while it
 * lives. It builds an IdeaDatabase whose file lies in the other folder, and its destructor
 * releases that database before restoring the configuration.
 */
#include "UI/Browser/BrowserFakes.h"

#include "Model/TDDocument.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaIconCache.h"

#include <cstdio>

#include <algorithm>

namespace td::test::browser
{
Result FakeBrowserController::UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record)
{
    calls.push_back("UpdateIdeaAttributes");
    // The call is logged before any check, so Count also sees calls refused for a missing database
    // or a different open idea.
    if (database == nullptr)
        return NoDatabase;
    // As the controller decides: an idea that is not open is not changed,
    // and the user is told.
    if (openIdea.isNull() || juce::Uuid(juce::String::fromUTF8(record.uuid.c_str())) != openIdea)
    {
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Changed",
                       "This idea is no longer the open idea, so this change was not made.", nullptr);
        return Refused;
    }
    const Result r = database->UpdateIdeaAttributes(record);
    // A failed write returns the database's result unchanged with no marker made. So does a
    // controller with no model path.
    if (r != Ok || modelPath.isEmpty())
        return r;
    // The marker is made in the folder holding the open model's file. When MakeNameMarkerName
    // gives an empty name, no file is created.
    const juce::File folder = juce::File(modelPath).getParentDirectory();
    const auto marker = TDDocument::MakeNameMarkerName(juce::String::fromUTF8(record.name.c_str()));
    if (marker.isNotEmpty())
        folder.getChildFile(marker).create();
    return r;
}

Result FakeBrowserController::DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool)
{
    calls.push_back(deviceOnly ? "DeleteIdea device" : "DeleteIdea");
    // lastDeleted is recorded even for a null uuid or a missing database. Both of those return Ok
    // without deleting anything.
    lastDeleted = uuid;
    if (database == nullptr || uuid.isNull())
        return Ok;
    if (!askBeforeDelete)
        return database->DeleteIdea(uuid.toString().toStdString());
    // The library pointer and uuid are captured by value, so the stored callback does not touch
    // this controller. It may run whenever a test answers the box. Only answer 1 deletes, and the
    // delete's result is dropped.
    auto* library = database;
    ShowMessageBox(YesNo, juce::MessageBoxIconType::QuestionIcon, "Remove Idea", "Remove this idea?", [library, uuid](int answer) {
        if (answer == 1)
            library->DeleteIdea(uuid.toString().toStdString());
    });
    return Ok;
}

int FakeBrowserController::Count(const std::string& call) const
{
    // Matches are exact, so "DeleteIdea device" is counted separately from "DeleteIdea".
    return (int) std::count(calls.begin(), calls.end(), call);
}

TempLibrary::Folder::Folder()
    : folder(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("td_browser_" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

TempLibrary::Folder::~Folder()
{
    folder.deleteRecursively(false);
}

TempLibrary::TempLibrary(bool unopenable) : m_unopenable(unopenable)
{
    // A plain file named blocked sits where DatabaseFile expects a folder, so blocked/library.db
    // cannot be created. This lasts until Unblock replaces the file with a directory.
    if (unopenable)
        m_files.GetChild("blocked").replaceWithText("not a folder");
    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    // The previous ideas folder is kept so the destructor can put it back.
    m_previousIdeasFolder = config->GetIdeasFolder();
    config->SetIdeasFolder(m_ideas.GetFolder().getFullPathName().toStdString());
    IdeaDatabase::Locations locations;
    locations.databaseFile = DatabaseFile();
    const auto ideas = m_ideas.GetFolder();
    // The ideas folder is captured once by value. The cache folder, by contrast, is read from the
    // configuration each time the database asks for it.
    locations.ideasFolder = [ideas] { return ideas; };
    locations.ideasCacheFolder = [] {
        return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    };
    m_database = std::make_unique<IdeaDatabase>(locations);
}

void TempLibrary::Unblock()
{
    const auto folder = m_files.GetChild("blocked");
    folder.deleteFile();
    folder.createDirectory();
}

TempLibrary::~TempLibrary()
{
    // The database is released first, while its folders and the configuration still exist. The
    // members are then destroyed in reverse declaration order, so m_files is deleted before
    // m_ideas.
    m_database.reset();
    auto* config = IAppConfig::GetInstance();
    config->SetIdeasFolder(m_previousIdeasFolder);
    config->Shutdown();
}

TDDatabase::IdeaProperties TempLibrary::Add(const std::string& name, int colourIndex, juce::int64 modified,
                                            juce::int64 created, bool onDisk, std::set<std::string> tags)
{
    // The counter is 1 on the first Add and drives the default times and the icon. Example: on the
    // third Add with modified 0, mod_time is 1700000000000 + 3 * 60000 = 1700000180000, and
    // creation_time is 3600000 earlier.
    const int counter = ++m_counter;
    const juce::Uuid uuid;
    TDDatabase::IdeaProperties record;
    record.uuid = uuid.toString().toStdString();
    record.filename = record.uuid + ".td";
    record.name = name;
    record.notes = "Notes of " + name;
    const auto& colours = td::browser::GetIdeaColours();
    // The colour index wraps modulo the palette's size, so any index picks a colour.
    record.color = td::browser::RecordFromColour(colours[(size_t) colourIndex % colours.size()]);
    record.track_count = 2;
    record.duration = 12.5;
    record.tempo = 120.0;
    record.time_sig_top = 4;
    record.time_sig_bottom = 4;
    record.mod_time = modified != 0 ? modified : 1700000000000LL + counter * 60000LL;
    record.creation_time = created != 0 ? created : record.mod_time - 3600000LL;
    // counter % 16 picks an entry of the icon table, starting at index 1 for the first idea.
    record.icon = IdeaIconCache::GetIconTable()[(size_t) counter % 16].first;
    record.times_saved = 3;
    record.tags = std::move(tags);
    if (onDisk)
    {
        const auto files = td::browser::GetIdeaFiles(uuid, m_ideas.GetFolder());
        files.folder.createDirectory();
        files.document.replaceWithText("document");
    }
    m_database->AddOrUpdateIdea(record);
    TDDatabase::IdeaProperties stored;
    // What GetIdea reads back is returned, not the record that was written.
    m_database->GetIdea(record.uuid, stored);
    return stored;
}

void TempLibrary::AddMany(int count, bool onDisk)
{
    for (int i = 0; i < count; ++i)
    {
        char name[32];
        // Names are zero-padded to four digits, e.g. i = 7 gives "Idea 0007", so name order
        // matches insertion order. Colours cycle through indexes 0 to 8.
        std::snprintf(name, sizeof(name), "Idea %04d", i);
        Add(name, i % 9, 0, 0, onDisk);
    }
}
} // namespace td::test::browser
