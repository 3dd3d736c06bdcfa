/* What the Velquor libraries export. They are built with hidden visibility,
   so that a shared library exports its interface and nothing else; each
   declaration of that interface is marked VELQUOR_API. Valid C and C++. */
#ifndef VELQUOR_EXPORT_H
#define VELQUOR_EXPORT_H

#if defined(_WIN32) && defined(VELQUOR_SHARED)
#if defined(VELQUOR_BUILDING)
#define VELQUOR_API __declspec(dllexport)
#else
#define VELQUOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VELQUOR_API __attribute__((visibility("default")))
#else
#define VELQUOR_API
#endif

#endif /* VELQUOR_EXPORT_H */
