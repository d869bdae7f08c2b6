/*
 * Opens the resource before it creates the target, so a missing resource raises before fmCreate
 * acts on the target path, then lets DecodeFile copy between them.
 */
#include "storage/extract_resource.h"

#include "rtl/file_stream.h"
#include "rtl/resource_stream.h"
#include "storage/decode_file.h"

namespace sx {

bool ExtractResource(HMODULE module, const char* resourceName, const std::string& targetPath, const TFileInfo& file,
                     const std::string& password) {
  TResourceStream resource(module, resourceName, RT_RCDATA);
  TFileStream target(targetPath, fmCreate);
  return DecodeFile(resource, target, password, file);
}

}  // namespace sx
