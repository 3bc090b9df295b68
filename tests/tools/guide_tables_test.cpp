// The guide's slot tables say what sdk/module_interface.h says: each row's
// slot number, name, kind and size, for both modules.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/module_interface.h"

namespace {

// The cells of the table rows ("| 0 | `song_pointer` | variable | 4 | ...")
// under the heading `heading`, up to the table's end.
std::vector<std::vector<std::string>> table_rows(const std::string& guide,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  size_t at = guide.find("\n" + heading + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream lines(guide.substr(at + heading.size() + 2));
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '|') {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (line.size() < 3 || line[2] < '0' || line[2] > '9') continue;  // header, rule
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
      size_t first = cell.find_first_not_of(" `");
      size_t last = cell.find_last_not_of(" `");
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(Guide, SlotTablesMatchTheModuleInterface) {
  std::ifstream in(UNCHAINED_GUIDE);
  ASSERT_TRUE(in) << UNCHAINED_GUIDE;
  std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Table {
    const char* heading;
    const unchained::ModuleInterface& interface;
  } tables[] = {{"### Music module slots", unchained::music_interface},
                {"### 3D module slots", unchained::render_interface}};
  for (const Table& t : tables) {
    std::vector<std::vector<std::string>> rows = table_rows(guide, t.heading);
    ASSERT_EQ(rows.size(), t.interface.slot_count) << t.heading;
    for (uint32_t slot = 0; slot < t.interface.slot_count; ++slot) {
      const unchained::Slot& s = t.interface.slots[slot];
      const std::vector<std::string>& row = rows[slot];
      ASSERT_GE(row.size(), 4u) << t.heading << " row " << slot;
      EXPECT_EQ(row[0], std::to_string(slot)) << t.heading;
      EXPECT_EQ(row[1], s.name) << t.heading << " slot " << slot;
      EXPECT_EQ(row[2], unchained::slot_kind_name(s.kind)) << t.heading << " slot " << slot;
      EXPECT_EQ(row[3], s.size_bytes == 0 ? "" : std::to_string(s.size_bytes))
          << t.heading << " slot " << slot;
    }
  }
}

}  // namespace
