#pragma once
// The last line of defence of the Linux programs' entry points and threads:
// an exception that escapes the work is printed ("<what>", or
// "undefine error !" for anything that is no std::exception) and turned into
// the caller's error codes instead of ending the process.

#include <cstdio>
#include <exception>
#include <type_traits>

template <typename Work, typename Result = std::invoke_result_t<Work&>>
Result RunGuarded(Work&& work, Result on_exception, Result on_unknown) {
  try {
    return work();
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
    return on_exception;
  } catch (...) {
    printf("undefine error !\n");
    return on_unknown;
  }
}

// For work that returns nothing: the exception is printed and dropped.
template <typename Work>
void RunGuarded(Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("undefine error !\n");
  }
}
