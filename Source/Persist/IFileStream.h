#pragma once

#include "Persist/IBasicStream.h"

#include <map>
#include <string>

namespace td
{
// A byte stream over a file.
class IFileStream : public virtual IBasicStream
{
public:
    enum AccessMode : int
    {
        kModeRead = 1,
        kModeWrite = 2,
        kModeReadWrite = 3
    };

    // `options` are not used.
    virtual Result OpenFile(const std::string& path, AccessMode mode,
                            std::map<std::string, std::string>* options) = 0;
    virtual Result CloseFile() = 0;
};
} // namespace td
