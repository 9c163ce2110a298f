#pragma once

// The persistence library: chunked documents with schema generations and a
// table of contents, the field-transfer object and the byte streams.

#include "Persist/IBasicStream.h"
#include "Persist/IFileStream.h"
#include "Persist/IKPSPersist.h"
#include "Persist/IPersistTOC.h"
#include "Persist/KPSChunk.h"
#include "Persist/KPSDocCompatibility.h"
#include "Persist/KPSFileStream.h"
#include "Persist/KPSFileStreamTOC.h"
#include "Persist/KPSLoadContext.h"
#include "Persist/KPSMemoryStream.h"
#include "Persist/KPSNullWriteStream.h"
#include "Persist/KPSPersistDDX.h"
#include "Persist/KPSPersistObject.h"
#include "Persist/KPSPersistStream.h"
#include "Persist/KPSPersistTOC.h"
#include "Persist/KPSPersistTOCFileHeader.h"
#include "Persist/TDGuid.h"
