#pragma once
// ASSERT_* returns, which a coroutine may not: this one records the failure and co_returns.
#include <gtest/gtest.h>

#define CO_ASSERT(cond)                \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }
