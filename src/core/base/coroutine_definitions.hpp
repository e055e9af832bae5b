#pragma once

// Every co_await of this code keeps to one rule: the awaited expression holds no temporary that
// needs destroying. GCC 12 copies such a temporary into the coroutine frame bit for bit and
// destroys it twice, so a string held in one is freed from the wrong place. An awaited call is
// therefore made and named first (or its arguments are named first and moved in):
//
//   auto job = base::on_pool(pool, [&] { return services::show_unit(runner, name); });
//   auto unit = co_await std::move(job);
//
// GCC 12 at -O2 reports -Wmismatched-new-delete for the frames of Asio's coroutines: the
// awaitable frame has a class-specific operator new and a sized operator delete that belong
// together, but after inlining the compiler pairs the delete with another allocation (a known
// false positive of GCC, its bug 109224; Clang does not report it). A file puts
// QUORVANE_BEGIN_COROUTINE_DEFINITIONS before its coroutine definitions and
// QUORVANE_END_COROUTINE_DEFINITIONS after them: only this one diagnostic is silenced, only there.
#if defined(__GNUC__) && !defined(__clang__)
#define QUORVANE_BEGIN_COROUTINE_DEFINITIONS \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define QUORVANE_END_COROUTINE_DEFINITIONS _Pragma("GCC diagnostic pop")
#else
#define QUORVANE_BEGIN_COROUTINE_DEFINITIONS
#define QUORVANE_END_COROUTINE_DEFINITIONS
#endif
