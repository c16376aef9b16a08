/*
 * Gives a caught exception's log text, treating null like empty.
 */
#include "common/task/ExceptionText.h"

std::string DescribeException(const std::exception& e) {
  const char* what = e.what();
  return what && *what ? what : "Unknown exception";
}
