#pragma once

#include "Persist/KPSPersistObject.h"

#include <string>

namespace td
{
// The compatibility header a document writes first: the kind of document and
// the versions of the program that wrote it. Chunk 'docc', two generations:
// schema 0 holds the type and five strings, schema 1 the extension string.
class KPSDocCompatibility : public KPSPersistObject
{
public:
    static const uint32_t mPersistChunkID; // 'docc'

    struct VersionInfo
    {
        int32_t major = -1;
        int32_t minor = -1;
        int32_t build = -1;
        int32_t revision = 0;
    };

    KPSDocCompatibility();

    Result Init(uint32_t docType, const std::string& appName, const std::string& appVersion,
                const std::string& versionA, const std::string& versionB, const std::string& versionC);
    void Reset();

    uint16_t GetSchemaNumber() override { return 1; }
    uint32_t GetPersistID() override { return mPersistChunkID; }
    Result NeedTOCEntry() override { return Ok; }
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;

    // "1.2.3.4" -> 1, 2, 3, 4; "1.0.0" -> 1, 0, -1, 0; "1.0" -> 1, -1, -1, 0.
    static VersionInfo GetVersionInfo(const std::string& version);
    // 0 when all four numbers match; else by major then minor: 1 when `a` is
    // newer, -1 when older, 0 when majors and minors are equal.
    static int CompareVersions(const std::string& a, const std::string& b);

    uint32_t GetDocType() const noexcept { return m_docType; }
    const std::string& GetAppName() const noexcept { return m_appName; }
    const std::string& GetAppVersion() const noexcept { return m_appVersion; }
    const std::string& GetVersionA() const noexcept { return m_versionA; }
    const std::string& GetVersionB() const noexcept { return m_versionB; }
    const std::string& GetVersionC() const noexcept { return m_versionC; }
    const std::string& GetExtension() const noexcept { return m_extension; }
    void SetExtension(const std::string& extension) { m_extension = extension; }
    bool IsPersisted() const noexcept { return m_persisted; }

private:
    uint32_t m_docType = 0;
    std::string m_appName;
    std::string m_appVersion;
    std::string m_versionA;
    std::string m_versionB;
    std::string m_versionC;
    std::string m_extension;
    bool m_persisted = false;
};
} // namespace td
