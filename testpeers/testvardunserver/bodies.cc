/*
 * Builds the JSON bodies of the two answers and puts an HTTP head in front of either. The event
 * body changes with a shared atomic counter and the clock, while the object body is constant. The
 * head is made last, from the finished body, because it has to state the body's length.
 */
#include "bodies.h"

#include <cstdio>
#include <ctime>

std::atomic<int64_t> position{0};

std::string GetEvents() {
  long long now = static_cast<long long>(time(nullptr));
  // The pre-increment yields the raised value, so starting from 0 the first answer carries 1.
  int counter = static_cast<int>(++position);  // the low 32 bits, as the servers print it
  char body[512];
  // The counter and the time are printed inside quotes, so a JSON reader gets them as strings, not
  // integers.
  snprintf(body, sizeof body,
           "[{\"object_id\":\"1\",\"inc_counter\":\"%d\",\"event_date\":\"%lld\","
           "\"update_date\":\"1592826619\",\"object_state\":\"active\",\"alarm\":\"501\","
           "\"status\":\"101\"}]",
           counter, now);
  return body;
}

std::string GetObjects() {
  return "[{\"passport\": {"
         "\"object_id\": \"1\","
         "\"update_date\": 1529308740,"
         "\"object_state\": \"Active\","
         "\"name\": \"Тестовый объект\","
         "\"addr\": \"Ивангород\","
         "\"longitude\": \"34.111\","
         "\"latitude\": \"52.4777\","
         "\"type\": \"Магазин\","
         "\"phone\": \"+7 900 111-22-33\","
         "\"pictures\": ["
         "{\"pic_id\": \"2314121\",\"url\": \"http://127.0.0.1:8080/pictures_archive/2314121.jpg\","
         "\"text\": \"Главный вход\"},"
         "{\"pic_id\": \"2314122\",\"url\": \"http://127.0.0.1:8080/pictures_archive/2314122.jpg\","
         "\"text\": \"Двор\"}],"
         "\"resp_persons\": ["
         "{\"pers_id\": \"12\",\"fullname\": \"Иванов Иван Иванович\",\"home_phone\": \"+7 900 000-00-01\","
         "\"work_phone\": \"+7 900 000-00-02\",\"mobile_phone\": \"+7 900 000-00-03\",\"position\": \"Директор\"},"
         "{\"pers_id\": \"13\",\"fullname\": \"Петрова Анна Сергеевна\",\"home_phone\": \"+7 900 000-00-11\","
         "\"work_phone\": \"+7 900 000-00-12\",\"mobile_phone\": \"+7 900 000-00-13\",\"position\": \"Охранник\"}]"
         "}}]";
}

// size() counts bytes, as Content-Length requires; the Cyrillic letters take two bytes each in
// UTF-8.
std::string BuildAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\n"
         "Version: HTTP/1.1\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
