// The passport tables as the documentation gives them, in UTF-8, for tests
// that build their expected texts on their own: the 70 source columns in
// statement order and the 62 document keys in document order.
#pragma once

#include <string>

namespace omrek_test {

// kind: 'i' 32-bit integer, 'f' 32-bit float, 't' text, 'd' text holding a
// local date-time, 'n' the organisation name.
struct Column {
  // One-based position, equal to the array index plus one: updated sits at index 10 and has number
  // 11. CreatePkb relies on it twice, to leave out the comma before column 1 and to find the
  // column that may become a timestamp, so an inserted or moved entry needs its numbers adjusted.
  int number;
  // UTF-8 here, so it must pass through ToCp1251 before it goes into a statement. The conversion
  // also keeps the names within PostgreSQL's limit: column 23 has 40 characters, which take 40
  // bytes in windows-1251 but 75 in UTF-8. Case matters because the names are quoted;
  // InsertPkbRows spells "Recnum" out itself and has to agree with entry 27.
  const char* name;
  // The handle tests use for a column, in PkbRow and in ColumnByAlias. It must be unique, since
  // the lookup stops at the first match and a second column with the same alias could never be
  // reached.
  const char* alias;
  // Decides the SQL type in CreatePkb ('i' integer, 'f' real, the rest varchar(1024)) and whether
  // Literal quotes the value. 'd' and 'n' therefore behave like 't' when the table is built and
  // filled.
  char kind;
};

// The order here is the column order of the created pkb table. Column 2, Address, is an integer;
// the address as text is column 64, address_string. The fixed size catches an extra entry at
// compile time but not a missing one: the last element would then hold null pointers, which the
// loops over the table would use as texts.
inline const Column kColumns[70] = {
    {1, "ID", "id_ext", 'i'},
    {2, "Адрес", "Address", 'i'},
    {3, "Наименование", "name", 'n'},
    {4, "Форма_собственности", "property_form", 't'},
    {5, "Факт_телефон", "phone", 't'},
    {6, "Численность_граждан", "humans_count", 'i'},
    {7, "Должность_руководителя", "director_position", 't'},
    {8, "ФИО_руководителя", "director_name", 't'},
    {9, "Телефон_руководителя", "director_phone", 't'},
    {10, "Год_постройки_здания", "built_year", 'd'},
    {11, "Дата_обновления", "updated", 'd'},
    {12, "Кто_передал", "source", 't'},
    {13, "Кол_персонала", "personal_count", 'i'},
    {14, "Кол_лежачих", "recumbent_count", 'i'},
    {15, "Кол_детей", "children_count", 'i'},
    {16, "Кол_прочих", "others_count", 'i'},
    {17, "Электро_автоном_источник", "electricity_source", 't'},
    {18, "Электро_снабж_организация", "electricity_supplier", 't'},
    {19, "Тип_авто_пож_сигнализации", "fire_alarm_type", 't'},
    {20, "Кол_срабатываний_систем_ПЗ_провод", "fire_triggered_wire_count", 'i'},
    {21, "Кол_срабатываний_систем_ПЗ_провод_лож", "fire_triggered_wire_count_false", 'i'},
    {22, "Кол_срабатываний_систем_ПЗ_беспровод", "fire_triggered_wireless_count", 'i'},
    {23, "Кол_срабатываний_систем_ПЗ_беспровод_лож", "fire_triggered_wireless_count_false", 'i'},
    {24, "Кол_срабатываний_систем_ПЗ_радиоканал", "fire_triggered_radio_count", 'i'},
    {25, "Кол_срабатываний_систем_ПЗ_радиоканал_лож", "fire_triggered_radio_count_false", 'i'},
    {26, "Вместимость", "capacity", 'i'},
    {27, "Recnum", "recnum", 'i'},
    {28, "Орг_правовая_форма", "org_form", 't'},
    {29, "Адрес_юр_лица", "entity_address", 't'},
    {30, "Дата_послед_капремонта_реконструкции", "last_repair", 'd'},
    {31, "Текущее_состояние_здания", "building_state", 't'},
    {32, "Капитальное_ограждение", "fence", 't'},
    {33, "Наличие_метал_вход_дверей", "door", 't'},
    {34, "Охрана", "security", 't'},
    {35, "Видеонаблюдение", "surveillance", 't'},
    {36, "Этажность", "floors", 'i'},
    {37, "Автомат_пожарная_сигнализация", "auto_fire_alarm", 't'},
    {38, "Охранная_сигнализация", "security_alarm", 't'},
    {39, "Кнопка_экстр_вызова_милиции", "police_call_button", 't'},
    {40, "Система_оповещения", "warning_system", 't'},
    {41, "Противопожарное_водоснабжение_наруж", "fire_water_ext", 't'},
    {42, "Вывод_сигнала_в_пож_охрану", "fire_guard_link", 't'},
    {43, "Прямая_тел_связь_с_пож_охраной", "fire_guard_phone_link", 't'},
    {44, "Кол_во_нарушений_пож_безопасности", "fire_troubles_count", 'i'},
    {45, "Состояние_эвакуац_путей", "evac_routes_state", 't'},
    {46, "Обеспеченность_СИЗОД", "provision_masks", 't'},
    {47, "Обеспеченность_носилками", "provision_stretchers", 't'},
    {48, "Примечание", "comment", 't'},
    {49, "Дом", "house", 't'},
    {50, "ID_тревин", "id_trevin", 't'},
    {51, "Итоговая_вместимость_объекта", "total_capacity", 'i'},
    {52, "Новый", "is_new", 'i'},
    {53, "Удаленность_от_ПЧ", "fire_station_dist", 'f'},
    {54, "Прочих_пояснение", "others_comment", 't'},
    {55, "Район_выезда_ПЧ", "fire_station_area", 't'},
    {56, "Электро_резерв_линия", "electricity_reserve", 't'},
    {57, "Тип_системы_оповещения", "warning_system_type", 't'},
    {58, "Противопожарное_водоснабжение_внутр", "fire_water_int", 't'},
    {59, "Способ_вывода_сигнала_в_пож_охрану", "fire_guard_link_type", 't'},
    {60, "AreaCod", "area_cod", 'i'},
    {61, "Не_обеспеч_своеврем_прибытие_ПЧ", "fire_station_in_time", 't'},
    {62, "Touch", "touch", 'i'},
    {63, "PhotoBID", "photo_bid", 'i'},
    {64, "Факт_адрес", "address_string", 't'},
    {65, "Кол_носилок", "stretchers_count", 'i'},
    {66, "Кол_колясок", "wheelchair_count", 'i'},
    {67, "Зам_ГО", "cd_director", 't'},
    {68, "Всего_корпусов", "buildings_count", 'i'},
    {69, "Date_new", "date_new", 'd'},
    {70, "Всего_людей", "humans_total", 'i'},
};

// format: 't' text as it is, 'i' "%d", 'f' "%.3f".
struct Key {
  // Written as the code attribute, and the name under which ExpectedDocument looks up a value. It
  // equals the alias except for org_name, which shows the column name. A value passed under "name"
  // would be ignored without an error and the key would appear empty, so expected values must use
  // the code.
  const char* code;
  // UTF-8, converted to windows-1251 when the expected document is built. ExpectedDocument escapes
  // only the value, so a caption with a markup character would go out unescaped. It can't be
  // derived from the column name: address_string is captioned "Адрес", which is the name of the
  // integer column 2, and date_new has a Russian caption for the column Date_new.
  const char* caption;
  // Document tests use it to find the row field to fill, so it must match an alias in the
  // program's column table or the lookup throws.
  const char* alias;  // the column whose value it shows
  // Also chooses what a key without a value shows: "0" for 'i', "0.000" for 'f', nothing for 't'.
  // It has to agree with the column's kind, because the tests pick the integer, float or text
  // field of the row by this letter. Date columns and the organisation name are plain 't' here, as
  // their cleaning is over before the document is built.
  char format;
};

// The order is part of the expected text, so moving an entry changes every expected document. It
// follows the statement order with two exceptions: address_string, column 64, comes first, and
// floors, column 36, stands right after capacity, column 26. Eight columns have no key (id_ext,
// Address, recnum, id_trevin, is_new, area_cod, touch and photo_bid), which leaves 70 - 8 = 62. A
// new key needs the array size raised as well.
inline const Key kKeys[62] = {
    {"address_string", "Адрес", "address_string", 't'},
    {"org_name", "Наименование", "name", 't'},
    {"property_form", "Форма собственности", "property_form", 't'},
    {"phone", "Телефон", "phone", 't'},
    {"humans_count", "Численность граждан", "humans_count", 'i'},
    {"director_position", "Должность руководителя", "director_position", 't'},
    {"director_name", "ФИО руководителя", "director_name", 't'},
    {"director_phone", "Телефон руководителя", "director_phone", 't'},
    {"built_year", "Год постройки здания", "built_year", 't'},
    {"updated", "Дата обновления", "updated", 't'},
    {"source", "Кто передал", "source", 't'},
    {"personal_count", "Количество персонала", "personal_count", 'i'},
    {"recumbent_count", "Количество лежачих", "recumbent_count", 'i'},
    {"children_count", "Количество детей", "children_count", 'i'},
    {"others_count", "Количество прочих", "others_count", 'i'},
    {"electricity_source", "Электро_автоном_источник", "electricity_source", 't'},
    {"electricity_supplier", "Электро_снабж_организация", "electricity_supplier", 't'},
    {"fire_alarm_type", "Тип_авто_пож_сигнализации", "fire_alarm_type", 't'},
    {"fire_triggered_wire_count", "Кол_срабатываний_систем_ПЗ_провод", "fire_triggered_wire_count", 'i'},
    {"fire_triggered_wire_count_false", "Кол_срабатываний_систем_ПЗ_провод_лож", "fire_triggered_wire_count_false", 'i'},
    {"fire_triggered_wireless_count", "Кол_срабатываний_систем_ПЗ_беспровод", "fire_triggered_wireless_count", 'i'},
    {"fire_triggered_wireless_count_false", "Кол_срабатываний_систем_ПЗ_беспровод_лож", "fire_triggered_wireless_count_false", 'i'},
    {"fire_triggered_radio_count", "Кол_срабатываний_систем_ПЗ_радиоканал", "fire_triggered_radio_count", 'i'},
    {"fire_triggered_radio_count_false", "Кол_срабатываний_систем_ПЗ_радиоканал_лож", "fire_triggered_radio_count_false", 'i'},
    {"capacity", "Вместимость", "capacity", 'i'},
    {"floors", "Этажность", "floors", 'i'},
    {"org_form", "Орг_правовая_форма", "org_form", 't'},
    {"entity_address", "Адрес_юр_лица", "entity_address", 't'},
    {"last_repair", "Дата_послед_капремонта_реконструкции", "last_repair", 't'},
    {"building_state", "Текущее_состояние_здания", "building_state", 't'},
    {"fence", "Капитальное_ограждение", "fence", 't'},
    {"door", "Наличие_метал_вход_дверей", "door", 't'},
    {"security", "Охрана", "security", 't'},
    {"surveillance", "Видеонаблюдение", "surveillance", 't'},
    {"auto_fire_alarm", "Автомат_пожарная_сигнализация", "auto_fire_alarm", 't'},
    {"security_alarm", "Охранная_сигнализация", "security_alarm", 't'},
    {"police_call_button", "Кнопка_экстр_вызова_милиции", "police_call_button", 't'},
    {"warning_system", "Система_оповещения", "warning_system", 't'},
    {"fire_water_ext", "Противопожарное_водоснабжение_наруж", "fire_water_ext", 't'},
    {"fire_guard_link", "Вывод_сигнала_в_пож_охрану", "fire_guard_link", 't'},
    {"fire_guard_phone_link", "Прямая_тел_связь_с_пож_охраной", "fire_guard_phone_link", 't'},
    {"fire_troubles_count", "Кол_во_нарушений_пож_безопасности", "fire_troubles_count", 'i'},
    {"evac_routes_state", "Состояние_эвакуац_путей", "evac_routes_state", 't'},
    {"provision_masks", "Обеспеченность_СИЗОД", "provision_masks", 't'},
    {"provision_stretchers", "Обеспеченность_носилками", "provision_stretchers", 't'},
    {"comment", "Примечание", "comment", 't'},
    {"house", "Дом", "house", 't'},
    {"total_capacity", "Итоговая_вместимость_объекта", "total_capacity", 'i'},
    {"fire_station_dist", "Удаленность_от_ПЧ", "fire_station_dist", 'f'},
    {"others_comment", "Прочих_пояснение", "others_comment", 't'},
    {"fire_station_area", "Район_выезда_ПЧ", "fire_station_area", 't'},
    {"electricity_reserve", "Электро_резерв_линия", "electricity_reserve", 't'},
    {"warning_system_type", "Тип_системы_оповещения", "warning_system_type", 't'},
    {"fire_water_int", "Противопожарное_водоснабжение_внутр", "fire_water_int", 't'},
    {"fire_guard_link_type", "Способ_вывода_сигнала_в_пож_охрану", "fire_guard_link_type", 't'},
    {"fire_station_in_time", "Не_обеспеч_своеврем_прибытие_ПЧ", "fire_station_in_time", 't'},
    {"stretchers_count", "Кол_носилок", "stretchers_count", 'i'},
    {"wheelchair_count", "Кол_колясок", "wheelchair_count", 'i'},
    {"cd_director", "Зам_ГО", "cd_director", 't'},
    {"buildings_count", "Всего_корпусов", "buildings_count", 'i'},
    {"date_new", "Новая дата", "date_new", 't'},
    {"humans_total", "Всего_людей", "humans_total", 'i'},
};

}  // namespace omrek_test
