/*
 * Turns a full settings write into changes per key for the store, and the stored table back into
 * the settings record. Saving goes through the store's one-transaction setter, so a failing row
 * rolls back the rows written before it. Loading gathers the text rows into a map in one read and
 * keeps a database error apart from an empty table.
 */
#include "store/writer/settings_rows.h"

#include <utility>

#include "platform/sql/connection.h"

namespace nuvaro::store {

SettingChanges settingChanges(const core::SettingsRows& rows) {
  SettingChanges changes;
  for (const auto& [key, value] : rows.values) changes[key] = value;
  // Has to run after the values: a key in both, say with value "1", is first set to "1" and then
  // overwritten with none, which deletes its row.
  for (const std::string& key : rows.clearedKeys) changes[key] = std::nullopt;
  return changes;
}

std::expected<void, platform::SqlError> saveSettingsRows(Store& store, const core::SettingsRows& rows) {
  return store.setSetting(settingChanges(rows));
}

std::expected<std::map<std::string, std::string>, platform::SqlError> readSettingValues(Store& store) {
  return store.read([](platform::Connection& db) -> std::expected<std::map<std::string, std::string>, platform::SqlError> {
    // A row that is not text on both sides cannot be read as a setting; its
    // key then reads as its default, like a missing row.
    auto select = db.prepare("SELECT key, value FROM settings WHERE typeof(key) = 'text' AND typeof(value) = 'text'");
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll(
        [](platform::Statement& row) -> std::expected<std::pair<std::string, std::string>, platform::SqlError> {
          auto key = row.text(0);
          if (!key) return std::unexpected(key.error());
          auto value = row.text(1);
          if (!value) return std::unexpected(value.error());
          return std::pair{std::move(*key), std::move(*value)};
        });
    if (!rows) return std::unexpected(rows.error());
    return std::map<std::string, std::string>(std::make_move_iterator(rows->begin()),
                                              std::make_move_iterator(rows->end()));
  });
}

core::LoadedSettings loadSettings(Store& store) {
  auto values = readSettingValues(store);
  // Only a database error ends here; an empty table gives an empty map and goes through
  // fromValues.
  if (!values) return core::LoadedSettings::unreadable();
  return core::LoadedSettings::fromValues(*values);
}

}  // namespace nuvaro::store
