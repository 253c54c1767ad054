/*
 * Turns one cleaned source row into the text of an XML document. A constant table pairs each key's
 * code and caption with a pointer to the row member holding its value; the builder walks the table
 * in order, has each value formatted according to its kind, and appends one key element per entry.
 * Eight of the row's 70 members, recnum among them, have no entry and do not reach the text. Calls
 * share nothing but the read-only table, since the XML tree and the output stream are local.
 */
#include "services/KDOmrekService/passport_document.h"

#include <cstdio>
#include <sstream>

#include <pugixml.hpp>

#include "services/common/xml_text.h"

namespace {

// Says which of the three member pointers in a PassportKey is set, and so which branch of KeyValue
// formats the value. A new format needs an enumerator, a pointer, a helper and a case; without the
// case KeyValue leaves its switch and returns an empty string.
enum KeyFormat { kText, kInteger, kDecimal };

// One entry of the key table. Exactly one of text, integer and decimal is non-null, the one that
// format names; KeyValue applies it without a check, and using a null pointer to member is
// undefined behaviour. Build entries through TextKey, IntKey and FloatKey, which set the format
// and its pointer together.
struct PassportKey {
  // Written as the code attribute. Only the pointer is kept, so the characters must live as long
  // as the table, as string literals do.
  const char* code;
  // Must already be in the encoding the declaration names, because saving does not convert: a
  // UTF-8 literal here would mix two encodings in one document.
  const char* caption;  // windows-1251 bytes
  KeyFormat format;
  // Pointers to members, not values, let one constant table serve every row: row.*key.text picks
  // the field out of whichever row is being written.
  std::string DEPARTMENTDATA::*text;
  int32_t DEPARTMENTDATA::*integer;
  float DEPARTMENTDATA::*decimal;
};

// Being constexpr with constant arguments, the helpers let the table be initialised before any
// start-up constructor runs. The parameter type ties pointer to format: an int32_t member passed
// here does not compile. The entry for phone, for example, gets kText, its pointer in text, and
// null in the other two.
constexpr PassportKey TextKey(const char* code, const char* caption, std::string DEPARTMENTDATA::*field) {
  return {code, caption, kText, field, nullptr, nullptr};
}
// Accepts int32_t members only; the entry for floors, for example, keeps its pointer in integer
// and is printed with %d.
constexpr PassportKey IntKey(const char* code, const char* caption, int32_t DEPARTMENTDATA::*field) {
  return {code, caption, kInteger, nullptr, field, nullptr};
}
// fire_station_dist is the one entry in the table that uses this form.
constexpr PassportKey FloatKey(const char* code, const char* caption, float DEPARTMENTDATA::*field) {
  return {code, caption, kDecimal, nullptr, nullptr, field};
}

// In document order.
const PassportKey kPassportKeys[] = {
    TextKey("address_string", "\xC0\xE4\xF0\xE5\xF1", &DEPARTMENTDATA::address_string),  // Адрес
    TextKey("org_name", "\xCD\xE0\xE8\xEC\xE5\xED\xEE\xE2\xE0\xED\xE8\xE5", &DEPARTMENTDATA::name),  // Наименование
    TextKey("property_form", "\xD4\xEE\xF0\xEC\xE0 \xF1\xEE\xE1\xF1\xF2\xE2\xE5\xED\xED\xEE\xF1\xF2\xE8", &DEPARTMENTDATA::property_form),  // Форма собственности
    TextKey("phone", "\xD2\xE5\xEB\xE5\xF4\xEE\xED", &DEPARTMENTDATA::phone),  // Телефон
    IntKey("humans_count", "\xD7\xE8\xF1\xEB\xE5\xED\xED\xEE\xF1\xF2\xFC \xE3\xF0\xE0\xE6\xE4\xE0\xED", &DEPARTMENTDATA::humans_count),  // Численность граждан
    TextKey("director_position", "\xC4\xEE\xEB\xE6\xED\xEE\xF1\xF2\xFC \xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", &DEPARTMENTDATA::director_position),  // Должность руководителя
    TextKey("director_name", "\xD4\xC8\xCE \xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", &DEPARTMENTDATA::director_name),  // ФИО руководителя
    TextKey("director_phone", "\xD2\xE5\xEB\xE5\xF4\xEE\xED \xF0\xF3\xEA\xEE\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xFF", &DEPARTMENTDATA::director_phone),  // Телефон руководителя
    TextKey("built_year", "\xC3\xEE\xE4 \xEF\xEE\xF1\xF2\xF0\xEE\xE9\xEA\xE8 \xE7\xE4\xE0\xED\xE8\xFF", &DEPARTMENTDATA::built_year),  // Год постройки здания
    TextKey("updated", "\xC4\xE0\xF2\xE0 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF", &DEPARTMENTDATA::updated),  // Дата обновления
    TextKey("source", "\xCA\xF2\xEE \xEF\xE5\xF0\xE5\xE4\xE0\xEB", &DEPARTMENTDATA::source),  // Кто передал
    IntKey("personal_count", "\xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xEF\xE5\xF0\xF1\xEE\xED\xE0\xEB\xE0", &DEPARTMENTDATA::personal_count),  // Количество персонала
    IntKey("recumbent_count", "\xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xEB\xE5\xE6\xE0\xF7\xE8\xF5", &DEPARTMENTDATA::recumbent_count),  // Количество лежачих
    IntKey("children_count", "\xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xE4\xE5\xF2\xE5\xE9", &DEPARTMENTDATA::children_count),  // Количество детей
    IntKey("others_count", "\xCA\xEE\xEB\xE8\xF7\xE5\xF1\xF2\xE2\xEE \xEF\xF0\xEE\xF7\xE8\xF5", &DEPARTMENTDATA::others_count),  // Количество прочих
    TextKey("electricity_source", "\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xE0\xE2\xF2\xEE\xED\xEE\xEC_\xE8\xF1\xF2\xEE\xF7\xED\xE8\xEA", &DEPARTMENTDATA::electricity_source),  // Электро_автоном_источник
    TextKey("electricity_supplier", "\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xF1\xED\xE0\xE1\xE6_\xEE\xF0\xE3\xE0\xED\xE8\xE7\xE0\xF6\xE8\xFF", &DEPARTMENTDATA::electricity_supplier),  // Электро_снабж_организация
    TextKey("fire_alarm_type", "\xD2\xE8\xEF_\xE0\xE2\xF2\xEE_\xEF\xEE\xE6_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xE8", &DEPARTMENTDATA::fire_alarm_type),  // Тип_авто_пож_сигнализации
    IntKey("fire_triggered_wire_count", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xEF\xF0\xEE\xE2\xEE\xE4", &DEPARTMENTDATA::fire_triggered_wire_count),  // Кол_срабатываний_систем_ПЗ_провод
    IntKey("fire_triggered_wire_count_false", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xEF\xF0\xEE\xE2\xEE\xE4_\xEB\xEE\xE6", &DEPARTMENTDATA::fire_triggered_wire_count_false),  // Кол_срабатываний_систем_ПЗ_провод_лож
    IntKey("fire_triggered_wireless_count", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xE1\xE5\xF1\xEF\xF0\xEE\xE2\xEE\xE4", &DEPARTMENTDATA::fire_triggered_wireless_count),  // Кол_срабатываний_систем_ПЗ_беспровод
    IntKey("fire_triggered_wireless_count_false", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xE1\xE5\xF1\xEF\xF0\xEE\xE2\xEE\xE4_\xEB\xEE\xE6", &DEPARTMENTDATA::fire_triggered_wireless_count_false),  // Кол_срабатываний_систем_ПЗ_беспровод_лож
    IntKey("fire_triggered_radio_count", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xF0\xE0\xE4\xE8\xEE\xEA\xE0\xED\xE0\xEB", &DEPARTMENTDATA::fire_triggered_radio_count),  // Кол_срабатываний_систем_ПЗ_радиоканал
    IntKey("fire_triggered_radio_count_false", "\xCA\xEE\xEB_\xF1\xF0\xE0\xE1\xE0\xF2\xFB\xE2\xE0\xED\xE8\xE9_\xF1\xE8\xF1\xF2\xE5\xEC_\xCF\xC7_\xF0\xE0\xE4\xE8\xEE\xEA\xE0\xED\xE0\xEB_\xEB\xEE\xE6", &DEPARTMENTDATA::fire_triggered_radio_count_false),  // Кол_срабатываний_систем_ПЗ_радиоканал_лож
    IntKey("capacity", "\xC2\xEC\xE5\xF1\xF2\xE8\xEC\xEE\xF1\xF2\xFC", &DEPARTMENTDATA::capacity),  // Вместимость
    IntKey("floors", "\xDD\xF2\xE0\xE6\xED\xEE\xF1\xF2\xFC", &DEPARTMENTDATA::floors),  // Этажность
    TextKey("org_form", "\xCE\xF0\xE3_\xEF\xF0\xE0\xE2\xEE\xE2\xE0\xFF_\xF4\xEE\xF0\xEC\xE0", &DEPARTMENTDATA::org_form),  // Орг_правовая_форма
    TextKey("entity_address", "\xC0\xE4\xF0\xE5\xF1_\xFE\xF0_\xEB\xE8\xF6\xE0", &DEPARTMENTDATA::entity_address),  // Адрес_юр_лица
    TextKey("last_repair", "\xC4\xE0\xF2\xE0_\xEF\xEE\xF1\xEB\xE5\xE4_\xEA\xE0\xEF\xF0\xE5\xEC\xEE\xED\xF2\xE0_\xF0\xE5\xEA\xEE\xED\xF1\xF2\xF0\xF3\xEA\xF6\xE8\xE8", &DEPARTMENTDATA::last_repair),  // Дата_послед_капремонта_реконструкции
    TextKey("building_state", "\xD2\xE5\xEA\xF3\xF9\xE5\xE5_\xF1\xEE\xF1\xF2\xEE\xFF\xED\xE8\xE5_\xE7\xE4\xE0\xED\xE8\xFF", &DEPARTMENTDATA::building_state),  // Текущее_состояние_здания
    TextKey("fence", "\xCA\xE0\xEF\xE8\xF2\xE0\xEB\xFC\xED\xEE\xE5_\xEE\xE3\xF0\xE0\xE6\xE4\xE5\xED\xE8\xE5", &DEPARTMENTDATA::fence),  // Капитальное_ограждение
    TextKey("door", "\xCD\xE0\xEB\xE8\xF7\xE8\xE5_\xEC\xE5\xF2\xE0\xEB_\xE2\xF5\xEE\xE4_\xE4\xE2\xE5\xF0\xE5\xE9", &DEPARTMENTDATA::door),  // Наличие_метал_вход_дверей
    TextKey("security", "\xCE\xF5\xF0\xE0\xED\xE0", &DEPARTMENTDATA::security),  // Охрана
    TextKey("surveillance", "\xC2\xE8\xE4\xE5\xEE\xED\xE0\xE1\xEB\xFE\xE4\xE5\xED\xE8\xE5", &DEPARTMENTDATA::surveillance),  // Видеонаблюдение
    TextKey("auto_fire_alarm", "\xC0\xE2\xF2\xEE\xEC\xE0\xF2_\xEF\xEE\xE6\xE0\xF0\xED\xE0\xFF_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF", &DEPARTMENTDATA::auto_fire_alarm),  // Автомат_пожарная_сигнализация
    TextKey("security_alarm", "\xCE\xF5\xF0\xE0\xED\xED\xE0\xFF_\xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF", &DEPARTMENTDATA::security_alarm),  // Охранная_сигнализация
    TextKey("police_call_button", "\xCA\xED\xEE\xEF\xEA\xE0_\xFD\xEA\xF1\xF2\xF0_\xE2\xFB\xE7\xEE\xE2\xE0_\xEC\xE8\xEB\xE8\xF6\xE8\xE8", &DEPARTMENTDATA::police_call_button),  // Кнопка_экстр_вызова_милиции
    TextKey("warning_system", "\xD1\xE8\xF1\xF2\xE5\xEC\xE0_\xEE\xEF\xEE\xE2\xE5\xF9\xE5\xED\xE8\xFF", &DEPARTMENTDATA::warning_system),  // Система_оповещения
    TextKey("fire_water_ext", "\xCF\xF0\xEE\xF2\xE8\xE2\xEE\xEF\xEE\xE6\xE0\xF0\xED\xEE\xE5_\xE2\xEE\xE4\xEE\xF1\xED\xE0\xE1\xE6\xE5\xED\xE8\xE5_\xED\xE0\xF0\xF3\xE6", &DEPARTMENTDATA::fire_water_ext),  // Противопожарное_водоснабжение_наруж
    TextKey("fire_guard_link", "\xC2\xFB\xE2\xEE\xE4_\xF1\xE8\xE3\xED\xE0\xEB\xE0_\xE2_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xF3", &DEPARTMENTDATA::fire_guard_link),  // Вывод_сигнала_в_пож_охрану
    TextKey("fire_guard_phone_link", "\xCF\xF0\xFF\xEC\xE0\xFF_\xF2\xE5\xEB_\xF1\xE2\xFF\xE7\xFC_\xF1_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xEE\xE9", &DEPARTMENTDATA::fire_guard_phone_link),  // Прямая_тел_связь_с_пож_охраной
    IntKey("fire_troubles_count", "\xCA\xEE\xEB_\xE2\xEE_\xED\xE0\xF0\xF3\xF8\xE5\xED\xE8\xE9_\xEF\xEE\xE6_\xE1\xE5\xE7\xEE\xEF\xE0\xF1\xED\xEE\xF1\xF2\xE8", &DEPARTMENTDATA::fire_troubles_count),  // Кол_во_нарушений_пож_безопасности
    TextKey("evac_routes_state", "\xD1\xEE\xF1\xF2\xEE\xFF\xED\xE8\xE5_\xFD\xE2\xE0\xEA\xF3\xE0\xF6_\xEF\xF3\xF2\xE5\xE9", &DEPARTMENTDATA::evac_routes_state),  // Состояние_эвакуац_путей
    TextKey("provision_masks", "\xCE\xE1\xE5\xF1\xEF\xE5\xF7\xE5\xED\xED\xEE\xF1\xF2\xFC_\xD1\xC8\xC7\xCE\xC4", &DEPARTMENTDATA::provision_masks),  // Обеспеченность_СИЗОД
    TextKey("provision_stretchers", "\xCE\xE1\xE5\xF1\xEF\xE5\xF7\xE5\xED\xED\xEE\xF1\xF2\xFC_\xED\xEE\xF1\xE8\xEB\xEA\xE0\xEC\xE8", &DEPARTMENTDATA::provision_stretchers),  // Обеспеченность_носилками
    TextKey("comment", "\xCF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xE5", &DEPARTMENTDATA::comment),  // Примечание
    TextKey("house", "\xC4\xEE\xEC", &DEPARTMENTDATA::house),  // Дом
    IntKey("total_capacity", "\xC8\xF2\xEE\xE3\xEE\xE2\xE0\xFF_\xE2\xEC\xE5\xF1\xF2\xE8\xEC\xEE\xF1\xF2\xFC_\xEE\xE1\xFA\xE5\xEA\xF2\xE0", &DEPARTMENTDATA::total_capacity),  // Итоговая_вместимость_объекта
    FloatKey("fire_station_dist", "\xD3\xE4\xE0\xEB\xE5\xED\xED\xEE\xF1\xF2\xFC_\xEE\xF2_\xCF\xD7", &DEPARTMENTDATA::fire_station_dist),  // Удаленность_от_ПЧ
    TextKey("others_comment", "\xCF\xF0\xEE\xF7\xE8\xF5_\xEF\xEE\xFF\xF1\xED\xE5\xED\xE8\xE5", &DEPARTMENTDATA::others_comment),  // Прочих_пояснение
    TextKey("fire_station_area", "\xD0\xE0\xE9\xEE\xED_\xE2\xFB\xE5\xE7\xE4\xE0_\xCF\xD7", &DEPARTMENTDATA::fire_station_area),  // Район_выезда_ПЧ
    TextKey("electricity_reserve", "\xDD\xEB\xE5\xEA\xF2\xF0\xEE_\xF0\xE5\xE7\xE5\xF0\xE2_\xEB\xE8\xED\xE8\xFF", &DEPARTMENTDATA::electricity_reserve),  // Электро_резерв_линия
    TextKey("warning_system_type", "\xD2\xE8\xEF_\xF1\xE8\xF1\xF2\xE5\xEC\xFB_\xEE\xEF\xEE\xE2\xE5\xF9\xE5\xED\xE8\xFF", &DEPARTMENTDATA::warning_system_type),  // Тип_системы_оповещения
    TextKey("fire_water_int", "\xCF\xF0\xEE\xF2\xE8\xE2\xEE\xEF\xEE\xE6\xE0\xF0\xED\xEE\xE5_\xE2\xEE\xE4\xEE\xF1\xED\xE0\xE1\xE6\xE5\xED\xE8\xE5_\xE2\xED\xF3\xF2\xF0", &DEPARTMENTDATA::fire_water_int),  // Противопожарное_водоснабжение_внутр
    TextKey("fire_guard_link_type", "\xD1\xEF\xEE\xF1\xEE\xE1_\xE2\xFB\xE2\xEE\xE4\xE0_\xF1\xE8\xE3\xED\xE0\xEB\xE0_\xE2_\xEF\xEE\xE6_\xEE\xF5\xF0\xE0\xED\xF3", &DEPARTMENTDATA::fire_guard_link_type),  // Способ_вывода_сигнала_в_пож_охрану
    TextKey("fire_station_in_time", "\xCD\xE5_\xEE\xE1\xE5\xF1\xEF\xE5\xF7_\xF1\xE2\xEE\xE5\xE2\xF0\xE5\xEC_\xEF\xF0\xE8\xE1\xFB\xF2\xE8\xE5_\xCF\xD7", &DEPARTMENTDATA::fire_station_in_time),  // Не_обеспеч_своеврем_прибытие_ПЧ
    IntKey("stretchers_count", "\xCA\xEE\xEB_\xED\xEE\xF1\xE8\xEB\xEE\xEA", &DEPARTMENTDATA::stretchers_count),  // Кол_носилок
    IntKey("wheelchair_count", "\xCA\xEE\xEB_\xEA\xEE\xEB\xFF\xF1\xEE\xEA", &DEPARTMENTDATA::wheelchair_count),  // Кол_колясок
    TextKey("cd_director", "\xC7\xE0\xEC_\xC3\xCE", &DEPARTMENTDATA::cd_director),  // Зам_ГО
    IntKey("buildings_count", "\xC2\xF1\xE5\xE3\xEE_\xEA\xEE\xF0\xEF\xF3\xF1\xEE\xE2", &DEPARTMENTDATA::buildings_count),  // Всего_корпусов
    TextKey("date_new", "\xCD\xEE\xE2\xE0\xFF \xE4\xE0\xF2\xE0", &DEPARTMENTDATA::date_new),  // Новая дата
    IntKey("humans_total", "\xC2\xF1\xE5\xE3\xEE_\xEB\xFE\xE4\xE5\xE9", &DEPARTMENTDATA::humans_total),  // Всего_людей
};

// Numbers are written with the "C" numeric locale that the entry routine
// sets, so the decimal separator is a point.
std::string KeyValue(const PassportKey& key, const DEPARTMENTDATA& row) {
  // Large enough for both numeric forms: an int32_t takes at most 11 characters, as in
  // -2147483648, and the largest float under %.3f has 39 digits before the point, so 44 characters
  // with the sign, point and decimals, plus the terminator.
  char number[64];
  // There is no default branch, so a compiler that checks enum switches can point out an
  // enumerator left without a case.
  switch (key.format) {
    case kText:
      // The source database's texts may hold control characters that no
      // XML may carry: the stored document would not parse.
      return XmlAllowedAnsi(row.*key.text);
    case kInteger:
      // A member still at its initial 0 is printed as "0", so a NULL column that cleaning left
      // alone reads as a zero count, not as an empty key.
      std::snprintf(number, sizeof number, "%d", static_cast<int>(row.*key.integer));
      // The conversion to std::string copies the buffer, so the result does not refer to the local
      // array.
      return number;
    case kDecimal:
      // Rounds to three decimals and pads with zeros: 2.5 becomes "2.500", while 0.0004 and an
      // unset member both become "0.000".
      std::snprintf(number, sizeof number, "%.3f", static_cast<double>(row.*key.decimal));
      return number;
  }
  // Reached only with a format outside the three enumerators; the key is then still written, with
  // empty text.
  return std::string();
}

}  // namespace

// Builds the whole tree in memory and saves it in one go, reading the row without changing it. The
// pass calls it after CleanRow and takes an empty result to mean that the row has no passport to
// queue. A std::bad_alloc thrown while the strings are made passes through to TransferPassports,
// which drops that row and reads the next.
std::string BuildPassportDocument(const DEPARTMENTDATA& row) {
  pugi::xml_document document;
  // Appended before the data element because an XML declaration has to open the document. Its
  // presence also stops pugixml from writing a default declaration of its own.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  // A label only: pugixml does not convert the text to match it. In its char build the default
  // output encoding lets the bytes through as they are, so the label holds true only while
  // captions and values are windows-1251.
  declaration.append_attribute("encoding") = "WINDOWS-1251";
  declaration.append_attribute("standalone") = "yes";
  // append_child returns the node it added, so info is the inner element and the nesting is data,
  // info, key.
  pugi::xml_node info = document.append_child("data").append_child("info");
  // Table order is output order, so moving an entry moves its element. Every entry yields an
  // element even when its value is empty, which gives each row's document the same codes in the
  // same order.
  for (const PassportKey& key : kPassportKeys) {
    pugi::xml_node element = info.append_child("key");
    element.append_attribute("name") = key.caption;
    element.append_attribute("code") = key.code;
    // set_value copies the characters, so the temporary string from KeyValue may end with this
    // statement. The value goes in unescaped because saving turns markup characters such as an
    // ampersand or a less-than sign into entities; escaping it earlier would do so twice.
    element.append_child(pugi::node_pcdata).set_value(KeyValue(key, row).c_str());
  }
  std::ostringstream text;
  // These flags replace the default set instead of adding to it; the byte-order mark stays out
  // because format_write_bom is not among them. Each level is indented by two blanks, so info
  // lines start with two and key lines with four.
  document.save(text, "  ", pugi::format_indent);
  return text.str();
}
