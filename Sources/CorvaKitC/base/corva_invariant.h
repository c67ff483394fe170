// corva_invariant: checks of the invariants whose breaking would corrupt sound without a word (a
// tape position outside the tape, a ring index outside its ring, an overview bin outside the
// overview). A checked place states the invariant with CORVA_ASSERT_INVARIANT; a broken one stops
// the process with a report on stderr. Any thread, the audio callback included: the passing check
// is the condition alone, and the report is one write(2) and abort. Owns nothing.
#pragma once

// Reports a broken invariant on stderr (where, which function, what the invariant says and the
// condition as written) in one write(2), without locking, allocating or formatting through stdio,
// then aborts. Only the macro below calls it.
[[noreturn, gnu::cold]] void corva_invariant_failed(const char* file, int line, const char* function,
                                                    const char* what, const char* condition);

// Checks are built when CORVA_INVARIANT_CHECKS is 1 (the sanitizer and Debug builds, as the thread
// checks) and cost nothing otherwise: the condition then sits in an unevaluated operand, so no
// code is made for it and names used only by a check still count as used. `what` says in words
// what must hold.
#if defined(CORVA_INVARIANT_CHECKS) && CORVA_INVARIANT_CHECKS
#define CORVA_ASSERT_INVARIANT(cond, what)                                    \
  do {                                                                        \
    if (__builtin_expect(!(cond), 0))                                         \
      corva_invariant_failed(__FILE__, __LINE__, __func__, (what), #cond);    \
  } while (0)
#else
#define CORVA_ASSERT_INVARIANT(cond, what) ((void)sizeof(!(cond)))
#endif
