#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/base/json.hpp"
#include "tests/unit/support/core_fixture.hpp"

namespace tovalnex::testing {

inline std::filesystem::path transfer_data() { return std::filesystem::path(TOVALNEX_TEST_DATA) / "transfer"; }

// Commands of the transfer group against a fresh app data folder, with the notes read back by title.
class TransferTest : public CoreTest {
 protected:
  Json import(const std::vector<std::filesystem::path>& paths) {
    Json texts = Json::array();
    for (const auto& path : paths) texts.push_back(path.string());
    return ok("import_notes", {{"paths", texts}});
  }

  std::map<std::string, Json> notes_by_title() {
    std::map<std::string, Json> notes;
    for (const Json& note : ok("get_notes")) notes[note.at("title").get<std::string>()] = note;
    return notes;
  }

  std::filesystem::path images_dir() const { return app_dir() / "images"; }
};

}  // namespace tovalnex::testing
