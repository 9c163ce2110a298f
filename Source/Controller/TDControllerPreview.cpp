// Preview rendering of ideas.
//
// A preview is an offline mix of a whole saved idea, <idea folder>/Audio/
// <stem>.wav. It is rendered by a short-lived controller of its own that
// reads the idea from its file, so the open idea, its engine and the audio
// thread are never involved. The mix is written beside the preview and moved
// into place only once complete.

#include "Controller/ControllerInternal.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Core/TDJuceThread.h"
#include "Engine/Engine.h"
#include "Model/ICloudSyncController.h"
#include "Model/Idea.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <functional>
#include <mutex>

namespace td
{
namespace
{
std::mutex& previewHookMutex()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const juce::File&)>& previewRenderHook()
{
    static std::function<void(const juce::File&)> hook;
    return hook;
}
} // namespace

void TDController::SetPreviewRenderHook(std::function<void(const juce::File& document)> hook)
{
    std::lock_guard<std::mutex> lock(previewHookMutex());
    previewRenderHook() = std::move(hook);
}

Result ITDController::RenderPreviewForIdea(const juce::File& document)
{
    TD_DBG("ITDController::RenderPreviewForIdea " << document.getFileName());
    if (!document.existsAsFile())
        return NotFound;
    if (IsMessageThread())
        return Refused;

    auto controller = std::make_unique<TDController>(nullptr, nullptr, false);
    // It only reads the idea, which another controller may have open.
    controller->SetPreviewController(true);
    controller->StartupController();

    auto doc = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    doc->SetController(controller.get());
    Result result = doc->Initialize(document.getFullPathName().toStdString());
    if (result == Ok && doc->LoadFromFile(document) != Ok)
        result = Unavailable;
    if (result != Ok)
    {
        doc.reset();
        controller.reset();
        return result == Unavailable ? Unavailable : result;
    }

    controller->SetModel(doc.release());
    std::function<void(const juce::File&)> hook;
    {
        std::lock_guard<std::mutex> lock(previewHookMutex());
        hook = previewRenderHook();
    }
    if (hook)
        hook(document);
    // The render's own result is reported: a preview that was not written
    // is not a success.
    result = controller->RenderPreview();
    controller->SetModel(nullptr);
    controller->ShutdownController(false);
    controller.reset();
    return result;
}

Result TDController::RenderPreview()
{
    juce::File documentFile;
    juce::File audioFolder;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        Idea* idea = GetIdea();
        if (m_document == nullptr || idea == nullptr)
            return Ok;
        documentFile = m_document->getFile();
        if (!documentFile.existsAsFile() || !IdeaHasPreview(idea->GetAttributes().GetDurationSeconds()))
            return Ok;
        audioFolder = juce::File(juce::String::fromUTF8(idea->GetAudioFolder().c_str()));
    }

    // Only a controller of its own (a preview controller) renders through
    // its engine: the open idea's engine, transport and take are never used
    // for a preview, whichever thread asks.
    if (!m_isPreview)
        return renderPreviewOf(documentFile);

    if (audioFolder == juce::File() || (!audioFolder.isDirectory() && !audioFolder.createDirectory()))
        return WriteFailed;
    const juce::File preview = audioFolder.getChildFile(documentFile.getFileNameWithoutExtension()
                                                        + IAppConfig::GetInstance()->GetRenderAudioFileExt());
    TD_DBG("TDController: renderPreview() " << preview.getFileName());
    preview.deleteFile();
    if (m_engine == nullptr)
        return WrongState;

    Result r = Ok;
    {
        juce::TemporaryFile partial(preview, juce::TemporaryFile::useHiddenFile);
        r = m_engine->BounceAudio(partial.getFile());
        if (r == Ok && (!partial.getFile().existsAsFile() || !partial.overwriteTargetFileWithTemporary()))
            r = WriteFailed;
    }
    if (r != Ok)
    {
        TD_DBG("ERROR: TDController: the preview " << preview.getFileName() << " was not rendered (" << r << ")");
        return r;
    }

    // The summary the device holds now gets the preview and the mark. It is
    // the last save's: the open idea may have been changed and saved since
    // this render read the file, and a summary made from what the render
    // read would put the older notes, name and files back beside the newer
    // document (sent so, the cloud's summary would not tell that version).
    // Only an idea without a readable summary gets one made from the render.
    const auto stem = documentFile.getFileNameWithoutExtension();
    const auto previewName = stem + IAppConfig::GetInstance()->GetCloudAudioFileExt();
    juce::var json;
    juce::File summaryFile;
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    if (ResolveChildFile(cache, stem + ".json", summaryFile) != Ok
        || ReadIdeaJsonFile(summaryFile, json) != Ok || json.getDynamicObject() == nullptr)
    {
        juce::String text;
        {
            std::lock_guard<std::recursive_mutex> model(m_modelMutex);
            if (Idea* idea = GetIdea())
                idea->GetAttributes().ToJSONString(text, true);
        }
        json = juce::JSON::parse(text);
    }
    if (auto* object = json.getDynamicObject())
    {
        juce::Array<juce::var> files;
        if (auto* named = object->getProperty("Files").getArray())
            files = *named;
        if (!files.contains(previewName))
            files.insert(0, previewName);
        object->setProperty("Files", files);
        // The revision the summary names, as a save keeps it (the cloud
        // copy's may be a newer one that was listed but not fetched).
        object->setProperty("Revision", SavedIdeaRevision(documentFile));
        object->setProperty("Modified", 1);
        const Result written =
            ICloudSyncController::WriteIdeaJsonToFile(stem + ".json", juce::JSON::toString(json, false, 20));
        if (written != Ok)
            TD_DBG("ERROR: TDController: the summary of " << documentFile.getFileName() << " was not written");
    }
    return r;
}

bool TDController::onIdleThread()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return m_idleThread != nullptr && juce::Thread::getCurrentThread() == m_idleThread.get();
}

Result TDController::renderPreviewOf(const juce::File& document)
{
    if (IsMessageThread() || onIdleThread())
    {
        if (m_stopping.load())
            return Refused;
        WaitForPreviewRenderCompletion();
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_renderPreviewThread = std::make_unique<TDJuceFunctionThread>(
            "renderPreview", [document] { return ITDController::RenderPreviewForIdea(document); });
        m_renderPreviewThread->startThread();
        return Ok;
    }
    // Any other thread (the cloud client's) renders on a controller of its
    // own, here.
    return ITDController::RenderPreviewForIdea(document);
}

bool TDController::IsRenderingPreview()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return m_renderPreviewThread != nullptr && m_renderPreviewThread->isThreadRunning();
}

void TDController::WaitForPreviewRenderCompletion()
{
    std::unique_ptr<juce::Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        thread = std::move(m_renderPreviewThread);
    }
    // A render is never stopped half way: it ends by itself.
    if (thread != nullptr)
        thread->stopThread(-1);
}
} // namespace td
