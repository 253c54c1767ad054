// The product database of the tests: a login role with a schema of its own
// on the fixture's PostgreSQL cluster, holding GeoObjects, and the
// settings of KDRadiation that reach it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cstdio>

#include "services/KDRadiation/settings.h"
#include "test_sql.h"
#include "testsupport.h"

namespace kdr_test {

using korda::test::Quoted;
using korda::test::Sql;

struct ProductDb {
  // origin_data_type: "text" or "xml".
  explicit ProductDb(const std::string& origin_data_type = "text");
  korda::test::PgSettings pg;
  std::unique_ptr<korda::test::PgRoleSchema> role;  // its name is the SCHEME
  Sql& sql();
  int AddGeoObject(int layer, const std::string& origin_id);
  std::optional<std::string> Data(int id);
  std::optional<std::string> Updated(int id);
  // Fills the database keys of the settings (TYPE 1, SCHEME, LAYERID).
  void UseInSettings(int layer) const;
  // The keys of section Korda for a Global.ini.
  std::string IniSection(int layer) const;

 private:
  std::unique_ptr<Sql> sql_;
};

// Inline: the program's own test does not link the settings.
inline void ProductDb::UseInSettings(int layer) const {
  KDRSETTINGS& s = Settings;
  std::snprintf(s.ServerIp, sizeof s.ServerIp, "%s", pg.host.c_str());
  std::snprintf(s.Port, sizeof s.Port, "%s", pg.port.c_str());
  s.PortNumber = std::stoi(pg.port);
  std::snprintf(s.Database, sizeof s.Database, "%s", pg.database.c_str());
  std::snprintf(s.User, sizeof s.User, "%s", role->name().c_str());
  std::snprintf(s.Password, sizeof s.Password, "%s", role->password().c_str());
  s.Type = 1;
  std::snprintf(s.Scheme, sizeof s.Scheme, "%s", role->name().c_str());
  s.LayerId = layer;
}

}  // namespace kdr_test
