/*
 * Asks for the size first, with the closing zero counted because the length is passed as -1, then
 * converts into a buffer of exactly that size.
 */
#include "frame/text_conversion.h"

#include <new>

#include "platform/win32/win32.h"

char* WideToAnsi(const wchar_t* text) {
  if (!text) return nullptr;
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char* ansi = new (std::nothrow) char[size];
  if (!ansi) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, size, nullptr, nullptr) != size) {
    delete[] ansi;
    return nullptr;
  }
  return ansi;
}
