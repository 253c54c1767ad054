/*
 * Builds the select statement that reads the passport table, and holds the column table it is
 * built from. kSourceColumns ties each database column to its alias, its way of reading, its
 * cleaning and the DEPARTMENTDATA field it fills; CleanRow walks the same table, so one entry
 * steers both the statement and the cleaning. A SourceDialect supplies the fixed pieces that
 * differ between SQL Server and PostgreSQL. BuildSourceStatement joins these pieces, the columns
 * in table order and, when a filter is given, the list made by FormatRecordNumberList.
 */
#include "services/KDOmrekService/source_statement.h"

#include <cstdio>

namespace {

// The three helpers fill SourceColumn by position: name, alias, way of reading, cleaning, then the
// integer, float and text member pointers. Exactly one of the three pointers is set, and it must
// agree with the way of reading, because code such as CleanRow picks the pointer by that value
// without testing it for null. Integers get no cleaning.
constexpr SourceColumn IntColumn(const char* name, const char* alias, int32_t DEPARTMENTDATA::*field) {
  return {name, alias, kReadInt, kCleanNone, field, nullptr, nullptr};
}
// The float pointer sits between the other two. The parameter type makes the compiler refuse a
// field of another type, so a column cannot be tied to an integer or text field by mistake.
constexpr SourceColumn FloatColumn(const char* name, const char* alias, float DEPARTMENTDATA::*field) {
  return {name, alias, kReadFloat, kCleanNone, nullptr, field, nullptr};
}
// Only text columns choose a cleaning: kCleanDate converts to UTC and trims, kCleanName also
// removes punctuation, and kCleanTrim falls into the default branch of CleanRow, which just trims.
constexpr SourceColumn TextColumn(const char* name, const char* alias, ColumnCleaning cleaning,
                                  std::string DEPARTMENTDATA::*field) {
  return {name, alias, kReadText, cleaning, nullptr, nullptr, field};
}

// The item of this column has two blanks after "as" in the source
// program's statement; kept, so the text stays the same byte for byte.
constexpr int kWideAsColumn = 21;

}  // namespace

// The order of the entries is the order of the select list, so entry i is result column i + 1. The
// escapes are Windows-1251 bytes, which keeps the names independent of the encoding this source is
// saved in. A hex escape swallows each hex digit that follows it, so a plain digit or a letter
// from A to F must not come directly after one. The entry count must match kSourceColumnCount: one
// too many does not compile, and a missing one leaves an entry whose name is null, which
// BuildSourceStatement would append. The constexpr helpers let the table be set up before any
// run-time initialisation.
const SourceColumn kSourceColumns[kSourceColumnCount] = {
    IntColumn("ID", "id_ext", &DEPARTMENTDATA::id_ext),  // 1 ID
    IntColumn("\xC0\xE4\xF0\xE5\xF1", "Address", &DEPARTMENTDATA::Address),  // 2 Адрес
    TextColumn("\xCD\xE0\xE8\xEC\xE5\xED\xEE\xE2\xE0\xED\xE8\xE5", "name", kCleanName, &DEPARTMENTDATA::name),  // 3 Наименование
    TextColumn("\xD4\xEE\xF0\xEC\xE0_\xF1\xEE\xE1\xF1\xF2\xE2\xE5\xED\xED\xEE\xF1\xF2\xE8", "property_form", kCleanTrim, &DEPARTMENTDATA::property_form),  // 4 Форма_собственности
    TextColumn("\xD4\xE0\xEA\xF2_\xF2\xE5\xEB\xE5\xF4\xEE\xED", "phone", kCleanTrim, &DEPARTMENTDATA::phone),  // 5 Факт_телефон
    IntColumn("\xD7\xE8\xF1\xEB\xE5\xED\xED\xEE\xF1\xF2\xFC_\xE3\xF0\xE0\xE6\xE4\xE0\xED", "humans_count", &DEPARTMENTDATA::humans_count),  // 6 Численность_граждан
    TextColumn("\xC4\xEE\xEB\xE6\xED\xEE\xF1\xF2\xFC_\xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", "director_position", kCleanTrim, &DEPARTMENTDATA::director_position),  // 7 Должность_руководителя
    TextColumn("\xD4\xC8\xCE_\xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", "director_name", kCleanTrim, &DEPARTMENTDATA::director_name),  // 8 ФИО_руководителя
    TextColumn("\xD2\xE5\xEB\xE5\xF4\xEE\xED_\xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", "director_phone", kCleanTrim, &DEPARTMENTDATA::director_phone),  // 9 Телефон_руководителя
    TextColumn("\xC3\xEE\xE4_\xEF\xEE\xF1\xF2\xF0\xEE\xE9\xEA\xE8_\xE7\xE4\xE0\xED\xE8\xFF", "built_year", kCleanDate, &DEPARTMENTDATA::built_year),  // 10 Год_постройки_здания
    TextColumn("\xC4\xE0\xF2\xE0_\xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF", "updated", kCleanDate, &DEPARTMENTDATA::updated),  // 11 Дата_обновления
    TextColumn("\xCA\xF2\xEE_\xEF\xE5\xF0\xE5\xE4\xE0\xEB", "source", kCleanTrim, &DEPARTMENTDATA::source),  // 12 Кто_передал
    IntColumn("\xCA\xEE\xEB_\xEF\xE5\xF0\xF1\xEE\xED\xE0\xEB\xE0", "personal_count", &DEPARTMENTDATA::personal_count),  // 13 Кол_персонала
    IntColumn("\xCA\xEE\xEB_\xEB\xE5\xE6\xE0\xF7\xE8\xF5", "recumbent_count", &DEPARTMENTDATA::recumbent_count),  // 14 Кол_лежачих
    IntColumn("\xCA\xEE\xEB_\xE4\xE5\xF2\xE5\xE9", "children_count", &DEPARTMENTDATA::children_count),  // 15 Кол_детей
    IntColumn("\xCA\xEE\xEB_\xEF\xF0\xEE\xF7\xE8\xF5", "others_count", &DEPARTMENTDATA::others_count),  // 16 Кол_прочих
    TextColumn("\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xE0\xE2\xF2\xEE\xED\xEE\xEC_\xE8\xF1\xF2\xEE\xF7\xED\xE8\xEA", "electricity_source", kCleanTrim, &DEPARTMENTDATA::electricity_source),  // 17 Электро_автоном_источник
    TextColumn("\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xF1\xED\xE0\xE1\xE6_\xEE\xF0\xE3\xE0\xED\xE8\xE7\xE0\xF6\xE8\xFF", "electricity_supplier", kCleanTrim, &DEPARTMENTDATA::electricity_supplier),  // 18 Электро_снабж_организация
    TextColumn("\xD2\xE8\xEF_\xE0\xE2\xF2\xEE_\xEF\xEE\xE6_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xE8", "fire_alarm_type", kCleanTrim, &DEPARTMENTDATA::fire_alarm_type),  // 19 Тип_авто_пож_сигнализации
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xEF\xF0\xEE\xE2\xEE\xE4", "fire_triggered_wire_count", &DEPARTMENTDATA::fire_triggered_wire_count),  // 20 Кол_срабатываний_систем_ПЗ_провод
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xEF\xF0\xEE\xE2\xEE\xE4_\xEB\xEE\xE6", "fire_triggered_wire_count_false", &DEPARTMENTDATA::fire_triggered_wire_count_false),  // 21 Кол_срабатываний_систем_ПЗ_провод_лож
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xE1\xE5\xF1\xEF\xF0\xEE\xE2\xEE\xE4", "fire_triggered_wireless_count", &DEPARTMENTDATA::fire_triggered_wireless_count),  // 22 Кол_срабатываний_систем_ПЗ_беспровод
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xE1\xE5\xF1\xEF\xF0\xEE\xE2\xEE\xE4_\xEB\xEE\xE6", "fire_triggered_wireless_count_false", &DEPARTMENTDATA::fire_triggered_wireless_count_false),  // 23 Кол_срабатываний_систем_ПЗ_беспровод_лож
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xF0\xE0\xE4\xE8\xEE\xEA\xE0\xED\xE0\xEB", "fire_triggered_radio_count", &DEPARTMENTDATA::fire_triggered_radio_count),  // 24 Кол_срабатываний_систем_ПЗ_радиоканал
    IntColumn("\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xF0\xE0\xE4\xE8\xEE\xEA\xE0\xED\xE0\xEB_\xEB\xEE\xE6", "fire_triggered_radio_count_false", &DEPARTMENTDATA::fire_triggered_radio_count_false),  // 25 Кол_срабатываний_систем_ПЗ_радиоканал_лож
    IntColumn("\xC2\xEC\xE5\xF1\xF2\xE8\xEC\xEE\xF1\xF2\xFC", "capacity", &DEPARTMENTDATA::capacity),  // 26 Вместимость
    IntColumn("Recnum", "recnum", &DEPARTMENTDATA::recnum),  // 27 Recnum
    TextColumn("\xCE\xF0\xE3_\xEF\xF0\xE0\xE2\xEE\xE2\xE0\xFF_\xF4\xEE\xF0\xEC\xE0", "org_form", kCleanTrim, &DEPARTMENTDATA::org_form),  // 28 Орг_правовая_форма
    TextColumn("\xC0\xE4\xF0\xE5\xF1_\xFE\xF0_\xEB\xE8\xF6\xE0", "entity_address", kCleanTrim, &DEPARTMENTDATA::entity_address),  // 29 Адрес_юр_лица
    TextColumn("\xC4\xE0\xF2\xE0_\xEF\xEE\xF1\xEB\xE5\xE4_\xEA\xE0\xEF\xF0\xE5\xEC\xEE\xED\xF2\xE0_\xF0\xE5\xEA\xEE\xED\xF1\xF2\xF0\xF3\xEA\xF6\xE8\xE8", "last_repair", kCleanDate, &DEPARTMENTDATA::last_repair),  // 30 Дата_послед_капремонта_реконструкции
    TextColumn("\xD2\xE5\xEA\xF3\xF9\xE5\xE5_\xF1\xEE\xF1\xF2\xEE\xFF\xED\xE8\xE5_\xE7\xE4\xE0\xED\xE8\xFF", "building_state", kCleanTrim, &DEPARTMENTDATA::building_state),  // 31 Текущее_состояние_здания
    TextColumn("\xCA\xE0\xEF\xE8\xF2\xE0\xEB\xFC\xED\xEE\xE5_\xEE\xE3\xF0\xE0\xE6\xE4\xE5\xED\xE8\xE5", "fence", kCleanTrim, &DEPARTMENTDATA::fence),  // 32 Капитальное_ограждение
    TextColumn("\xCD\xE0\xEB\xE8\xF7\xE8\xE5_\xEC\xE5\xF2\xE0\xEB_\xE2\xF5\xEE\xE4_\xE4\xE2\xE5\xF0\xE5\xE9", "door", kCleanTrim, &DEPARTMENTDATA::door),  // 33 Наличие_метал_вход_дверей
    TextColumn("\xCE\xF5\xF0\xE0\xED\xE0", "security", kCleanTrim, &DEPARTMENTDATA::security),  // 34 Охрана
    TextColumn("\xC2\xE8\xE4\xE5\xEE\xED\xE0\xE1\xEB\xFE\xE4\xE5\xED\xE8\xE5", "surveillance", kCleanTrim, &DEPARTMENTDATA::surveillance),  // 35 Видеонаблюдение
    IntColumn("\xDD\xF2\xE0\xE6\xED\xEE\xF1\xF2\xFC", "floors", &DEPARTMENTDATA::floors),  // 36 Этажность
    TextColumn("\xC0\xE2\xF2\xEE\xEC\xE0\xF2_\xEF\xEE\xE6\xE0\xF0\xED\xE0\xFF_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF", "auto_fire_alarm", kCleanTrim, &DEPARTMENTDATA::auto_fire_alarm),  // 37 Автомат_пожарная_сигнализация
    TextColumn("\xCE\xF5\xF0\xE0\xED\xED\xE0\xFF_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF", "security_alarm", kCleanTrim, &DEPARTMENTDATA::security_alarm),  // 38 Охранная_сигнализация
    TextColumn("\xCA\xED\xEE\xEF\xEA\xE0_\xFD\xEA\xF1\xF2\xF0_\xE2\xFB\xE7\xEE\xE2\xE0_\xEC\xE8\xEB\xE8\xF6\xE8\xE8", "police_call_button", kCleanTrim, &DEPARTMENTDATA::police_call_button),  // 39 Кнопка_экстр_вызова_милиции
    TextColumn("\xD1\xE8\xF1\xF2\xE5\xEC\xE0_\xEE\xEF\xEE\xE2\xE5\xF9\xE5\xED\xE8\xFF", "warning_system", kCleanTrim, &DEPARTMENTDATA::warning_system),  // 40 Система_оповещения
    TextColumn("\xCF\xF0\xEE\xF2\xE8\xE2\xEE\xEF\xEE\xE6\xE0\xF0\xED\xEE\xE5_\xE2\xEE\xE4\xEE\xF1\xED\xE0\xE1\xE6\xE5\xED\xE8\xE5_\xED\xE0\xF0\xF3\xE6", "fire_water_ext", kCleanTrim, &DEPARTMENTDATA::fire_water_ext),  // 41 Противопожарное_водоснабжение_наруж
    TextColumn("\xC2\xFB\xE2\xEE\xE4_\xF1\xE8\xE3\xED\xE0\xEB\xE0_\xE2_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xF3", "fire_guard_link", kCleanTrim, &DEPARTMENTDATA::fire_guard_link),  // 42 Вывод_сигнала_в_пож_охрану
    TextColumn("\xCF\xF0\xFF\xEC\xE0\xFF_\xF2\xE5\xEB_\xF1\xE2\xFF\xE7\xFC_\xF1_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xEE\xE9", "fire_guard_phone_link", kCleanTrim, &DEPARTMENTDATA::fire_guard_phone_link),  // 43 Прямая_тел_связь_с_пож_охраной
    IntColumn("\xCA\xEE\xEB_\xE2\xEE_\xED\xE0\xF0\xF3\xF8\xE5\xED\xE8\xE9_\xEF\xEE\xE6_\xE1\xE5\xE7\xEE\xEF\xE0\xF1\xED\xEE\xF1\xF2\xE8", "fire_troubles_count", &DEPARTMENTDATA::fire_troubles_count),  // 44 Кол_во_нарушений_пож_безопасности
    TextColumn("\xD1\xEE\xF1\xF2\xEE\xFF\xED\xE8\xE5_\xFD\xE2\xE0\xEA\xF3\xE0\xF6_\xEF\xF3\xF2\xE5\xE9", "evac_routes_state", kCleanTrim, &DEPARTMENTDATA::evac_routes_state),  // 45 Состояние_эвакуац_путей
    TextColumn("\xCE\xE1\xE5\xF1\xEF\xE5\xF7\xE5\xED\xED\xEE\xF1\xF2\xFC_\xD1\xC8\xC7\xCE\xC4", "provision_masks", kCleanTrim, &DEPARTMENTDATA::provision_masks),  // 46 Обеспеченность_СИЗОД
    TextColumn("\xCE\xE1\xE5\xF1\xEF\xE5\xF7\xE5\xED\xED\xEE\xF1\xF2\xFC_\xED\xEE\xF1\xE8\xEB\xEA\xE0\xEC\xE8", "provision_stretchers", kCleanTrim, &DEPARTMENTDATA::provision_stretchers),  // 47 Обеспеченность_носилками
    TextColumn("\xCF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xE5", "comment", kCleanTrim, &DEPARTMENTDATA::comment),  // 48 Примечание
    TextColumn("\xC4\xEE\xEC", "house", kCleanTrim, &DEPARTMENTDATA::house),  // 49 Дом
    TextColumn("ID_\xF2\xF0\xE5\xE2\xE8\xED", "id_trevin", kCleanTrim, &DEPARTMENTDATA::id_trevin),  // 50 ID_тревин
    IntColumn("\xC8\xF2\xEE\xE3\xEE\xE2\xE0\xFF_\xE2\xEC\xE5\xF1\xF2\xE8\xEC\xEE\xF1\xF2\xFC_\xEE\xE1\xFA\xE5\xEA\xF2\xE0", "total_capacity", &DEPARTMENTDATA::total_capacity),  // 51 Итоговая_вместимость_объекта
    IntColumn("\xCD\xEE\xE2\xFB\xE9", "is_new", &DEPARTMENTDATA::is_new),  // 52 Новый
    FloatColumn("\xD3\xE4\xE0\xEB\xE5\xED\xED\xEE\xF1\xF2\xFC_\xEE\xF2_\xCF\xD7", "fire_station_dist", &DEPARTMENTDATA::fire_station_dist),  // 53 Удаленность_от_ПЧ
    TextColumn("\xCF\xF0\xEE\xF7\xE8\xF5_\xEF\xEE\xFF\xF1\xED\xE5\xED\xE8\xE5", "others_comment", kCleanTrim, &DEPARTMENTDATA::others_comment),  // 54 Прочих_пояснение
    TextColumn("\xD0\xE0\xE9\xEE\xED_\xE2\xFB\xE5\xE7\xE4\xE0_\xCF\xD7", "fire_station_area", kCleanTrim, &DEPARTMENTDATA::fire_station_area),  // 55 Район_выезда_ПЧ
    TextColumn("\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xF0\xE5\xE7\xE5\xF0\xE2_\xEB\xE8\xED\xE8\xFF", "electricity_reserve", kCleanTrim, &DEPARTMENTDATA::electricity_reserve),  // 56 Электро_резерв_линия
    TextColumn("\xD2\xE8\xEF_\xF1\xE8\xF1\xF2\xE5\xEC\xFB_\xEE\xEF\xEE\xE2\xE5\xF9\xE5\xED\xE8\xFF", "warning_system_type", kCleanTrim, &DEPARTMENTDATA::warning_system_type),  // 57 Тип_системы_оповещения
    TextColumn("\xCF\xF0\xEE\xF2\xE8\xE2\xEE\xEF\xEE\xE6\xE0\xF0\xED\xEE\xE5_\xE2\xEE\xE4\xEE\xF1\xED\xE0\xE1\xE6\xE5\xED\xE8\xE5_\xE2\xED\xF3\xF2\xF0", "fire_water_int", kCleanTrim, &DEPARTMENTDATA::fire_water_int),  // 58 Противопожарное_водоснабжение_внутр
    TextColumn("\xD1\xEF\xEE\xF1\xEE\xE1_\xE2\xFB\xE2\xEE\xE4\xE0_\xF1\xE8\xE3\xED\xE0\xEB\xE0_\xE2_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xF3", "fire_guard_link_type", kCleanTrim, &DEPARTMENTDATA::fire_guard_link_type),  // 59 Способ_вывода_сигнала_в_пож_охрану
    IntColumn("AreaCod", "area_cod", &DEPARTMENTDATA::area_cod),  // 60 AreaCod
    TextColumn("\xCD\xE5_\xEE\xE1\xE5\xF1\xEF\xE5\xF7_\xF1\xE2\xEE\xE5\xE2\xF0\xE5\xEC_\xEF\xF0\xE8\xE1\xFB\xF2\xE8\xE5_\xCF\xD7", "fire_station_in_time", kCleanTrim, &DEPARTMENTDATA::fire_station_in_time),  // 61 Не_обеспеч_своеврем_прибытие_ПЧ
    IntColumn("Touch", "touch", &DEPARTMENTDATA::touch),  // 62 Touch
    IntColumn("PhotoBID", "photo_bid", &DEPARTMENTDATA::photo_bid),  // 63 PhotoBID
    TextColumn("\xD4\xE0\xEA\xF2_\xE0\xE4\xF0\xE5\xF1", "address_string", kCleanTrim, &DEPARTMENTDATA::address_string),  // 64 Факт_адрес
    IntColumn("\xCA\xEE\xEB_\xED\xEE\xF1\xE8\xEB\xEE\xEA", "stretchers_count", &DEPARTMENTDATA::stretchers_count),  // 65 Кол_носилок
    IntColumn("\xCA\xEE\xEB_\xEA\xEE\xEB\xFF\xF1\xEE\xEA", "wheelchair_count", &DEPARTMENTDATA::wheelchair_count),  // 66 Кол_колясок
    TextColumn("\xC7\xE0\xEC_\xC3\xCE", "cd_director", kCleanTrim, &DEPARTMENTDATA::cd_director),  // 67 Зам_ГО
    IntColumn("\xC2\xF1\xE5\xE3\xEE_\xEA\xEE\xF0\xEF\xF3\xF1\xEE\xE2", "buildings_count", &DEPARTMENTDATA::buildings_count),  // 68 Всего_корпусов
    TextColumn("Date_new", "date_new", kCleanDate, &DEPARTMENTDATA::date_new),  // 69 Date_new
    IntColumn("\xC2\xF1\xE5\xE3\xEE_\xEB\xFE\xE4\xE5\xE9", "humans_total", &DEPARTMENTDATA::humans_total),  // 70 Всего_людей
};

// The pieces are head, opening and closing name quote, from, filter and order.
// BuildSourceStatement puts no blanks between them, so each piece must bring its own: without the
// blank after "in" or before "order" the words would still need the brackets of the list to
// separate them. The date format is set in the same batch as the select and so applies to the
// session that runs it. The filter names the table column, since a select alias cannot be used in
// a where clause.
const SourceDialect kSqlServerDialect = {
    "SET DATEFORMAT YMD  Select ", "[", "]", "  from pkb ", " where recnum in ", " order by [RECNUM] asc "};

// PostgreSQL takes double quotes where the other dialect has brackets, and it compares quoted
// names by case, so "Recnum" must be spelled here as the table spells it. The aliases are not
// quoted, so the server folds them to lower case and Address comes back as address. There is no
// date-format batch in the head; otherwise the pieces have the same roles and the same blanks
// around them.
const SourceDialect kPostgresDialect = {
    "Select ", "\"", "\"", "  from pkb ", " where \"Recnum\" in ", " order by \"Recnum\" asc "};

// Turns the set into the bracketed list for the "in" clause: 300, 5 and 12 give "(5, 12, 300)".
// The set is sorted and free of duplicates, so the same numbers give the same text whatever order
// they were added in. The values are integers, so the list holds nothing but digits, minus signs
// and separators and needs no quoting.
std::string FormatRecordNumberList(const std::set<int32_t>& numbers) {
  // An empty pair of brackets after "in" is a syntax error in both databases. With -1 the
  // statement stays valid and selects no row, as long as no record carries that number.
  if (numbers.empty()) return "(-1)";
  std::string list = "(";
  // The longest value, -2147483648, takes 11 characters and the terminator, so nothing is cut off.
  char number[16];
  for (int32_t n : numbers) {
    // A size above 1 means that a number already follows the bracket. For 5 and 12 the size is 1
    // at the first number, so no comma is added, and 2 at the second, after "(5".
    if (list.size() > 1) list += ", ";
    std::snprintf(number, sizeof number, "%d", static_cast<int>(n));
    list += number;
  }
  return list + ")";
}

// A null filter and an empty one differ: null leaves the where clause out and selects the whole
// table, while an empty set becomes "in (-1)". For SQL Server with 5 and 12 the text runs "SET
// DATEFORMAT YMD  Select   [ID] as id_ext," and so on through the columns, and ends "  from pkb
// where recnum in (5, 12) order by [RECNUM] asc ". The filter is only read during the call, and
// the result is a new string.
std::string BuildSourceStatement(const SourceDialect& dialect, const std::set<int32_t>* filter) {
  std::string text = dialect.head;
  for (int i = 0; i < kSourceColumnCount; ++i) {
    // The comma goes before every column but the first, directly behind the previous alias, so
    // none is left hanging before the from clause.
    if (i > 0) text += ",";
    text += "  ";
    text += dialect.name_open;
    text += kSourceColumns[i].name;
    text += dialect.name_close;
    // i counts from 0 and the constant from 1, so the wide form is taken at i = 20, the alias
    // fire_triggered_wire_count_false. It belongs to the position and not to the column: inserting
    // an entry earlier in the table means raising the constant too.
    text += i + 1 == kWideAsColumn ? " as  " : " as ";
    text += kSourceColumns[i].alias;
  }
  text += dialect.from;
  // The pointer is tested and not the set's size, so an empty set still restricts the statement.
  if (filter) {
    text += dialect.filter;
    text += FormatRecordNumberList(*filter);
  }
  // The order is appended with or without a filter, so rows arrive by ascending record number in
  // both cases. It has to come last, behind the where clause.
  text += dialect.order;
  return text;
}
