#pragma once

#include <filesystem>

#include "core/json.h"
#include "drive/drive.h"

namespace tamrik {

// Saves a health report (system snapshot and resource scan) as a new data/reports/<id>.json and
// returns {id, path, report}. Fails only when the file cannot be created.
Expected<Json> createReport(const Drive& drive);

// The newest 50 saved reports, newest first, each as stored; files that are not reports are left out.
Expected<Json> listReports(const std::filesystem::path& root);

}  // namespace tamrik
