// Force-included in the portable build (clang, libc++, _GNU_SOURCE undefined,
// _XOPEN_SOURCE=700). libc++ 14's own headers call these glibc extensions, which
// glibc declares only under _GNU_SOURCE; declaring just these keeps every other GNU
// extension hidden from our code, as Apple's SDK would. (Apple's libc has them all.)
#pragma once

#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

int vasprintf(char** result, const char* format, va_list arguments);
long long strtoll_l(const char* text, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale);
float strtof_l(const char* text, char** end, locale_t locale);
double strtod_l(const char* text, char** end, locale_t locale);
long double strtold_l(const char* text, char** end, locale_t locale);
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline);

#ifdef __cplusplus
}
#endif
