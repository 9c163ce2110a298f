/*
 * Holds the compatibility header's fields and moves them through a KPSPersistDDX by schema: schema
 * 0 carries the document type and five strings, schema 1 only the extension, and OnPersistEnd
 * marks the object as persisted. The static helpers split version strings into four numbers and
 * order two versions by major and minor only.
 */
#include "Persist/KPSDocCompatibility.h"

#include "Persist/KPSPersistDDX.h"

#include <limits>

namespace td
{
const uint32_t KPSDocCompatibility::mPersistChunkID = kChunkIdDocCompatibility;

namespace
{
// Decimal value of the leading digits; 0 when there are none.
int32_t leadingNumber(const std::string& text)
{
    // Kept in 64 bits so a step past the int32 limit is caught before narrowing; "12ab" gives 12,
    // "ab" gives 0.
    int64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}
} // namespace

KPSDocCompatibility::KPSDocCompatibility() = default;

Result KPSDocCompatibility::Init(uint32_t docType, const std::string& appName, const std::string& appVersion,
                                 const std::string& versionA, const std::string& versionB,
                                 const std::string& versionC)
{
    m_docType = docType;
    m_appName = appName;
    m_appVersion = appVersion;
    m_versionA = versionA;
    m_versionB = versionB;
    m_versionC = versionC;
    // The extension is set only through SetExtension, so a new Init drops any earlier one.
    m_extension.clear();
    return Ok;
}

void KPSDocCompatibility::Reset()
{
    m_docType = 0;
    m_appName.clear();
    m_appVersion.clear();
    m_versionA.clear();
    m_versionB.clear();
    m_versionC.clear();
    m_extension.clear();
}

Result KPSDocCompatibility::OnPersistEnd(KPSPersistDDX&)
{
    m_persisted = true;
    return Ok;
}

Result KPSDocCompatibility::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    switch (schema)
    {
    case 0:
        TD_PERSIST_XFER(ddx.Xfer(&m_docType));
        TD_PERSIST_XFER(ddx.Xfer(&m_appName));
        TD_PERSIST_XFER(ddx.Xfer(&m_appVersion));
        TD_PERSIST_XFER(ddx.Xfer(&m_versionA));
        TD_PERSIST_XFER(ddx.Xfer(&m_versionB));
        TD_PERSIST_XFER(ddx.Xfer(&m_versionC));
        return Ok;
    case 1:
        TD_PERSIST_XFER(ddx.Xfer(&m_extension));
        return Ok;
    default:
        TD_PERSIST_XFER(Failed);
        return Ok;
    }
}

KPSDocCompatibility::VersionInfo KPSDocCompatibility::GetVersionInfo(const std::string& version)
{
    VersionInfo info;
    std::string rest = version;
    int32_t* parts[3] = {&info.major, &info.minor, &info.build};
    for (int32_t* part : parts)
    {
        auto at = rest.find('.');
        // A comma is looked for only when the rest has no dot: in "1,2.3" the dot wins, so major
        // is 1 (from "1,2") and the rest becomes "3".
        if (at == std::string::npos)
            at = rest.find(',');
        // With no separator the rest stays unchanged, so every later part also becomes -1.
        if (at == std::string::npos)
        {
            *part = -1;
            continue;
        }
        *part = leadingNumber(rest.substr(0, at));
        rest = rest.substr(at + 1);
    }
    // The revision is whatever follows the third separator, or the whole unseparated rest: "1.0"
    // leaves rest "0", so revision 0.
    info.revision = leadingNumber(rest);
    return info;
}

int KPSDocCompatibility::CompareVersions(const std::string& a, const std::string& b)
{
    const VersionInfo va = GetVersionInfo(a);
    const VersionInfo vb = GetVersionInfo(b);
    if (va.major == vb.major && va.minor == vb.minor && va.build == vb.build && va.revision == vb.revision)
        return 0;
    if (va.major != vb.major)
        return va.major > vb.major ? 1 : -1;
    if (va.minor != vb.minor)
        return va.minor > vb.minor ? 1 : -1;
    return 0;
}
} // namespace td
