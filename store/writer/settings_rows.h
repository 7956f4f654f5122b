// Reading and writing the user's settings through the store: the rows of a
// full settings write, and the table read back into the settings record.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "core/automation/loaded_settings.h"
#include "core/automation/user_settings.h"
#include "platform/sql/sql_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The changes that make the table hold `rows`: each value upserted, each
// cleared key deleted (a key named in both is cleared).
SettingChanges settingChanges(const core::SettingsRows& rows);

// Writes `rows` in one write transaction (see Store::setSetting).
std::expected<void, platform::SqlError> saveSettingsRows(Store& store, const core::SettingsRows& rows);

// Every row of the settings table, key to value, read in one read
// transaction; rows not holding text are left out. Fails with the database's
// error.
std::expected<std::map<std::string, std::string>, platform::SqlError> readSettingValues(Store& store);

// The stored settings: the rows read back with their defaults, or
// LoadedSettings::unreadable() when the table cannot be read. Never fails.
core::LoadedSettings loadSettings(Store& store);

}  // namespace nuvaro::store
