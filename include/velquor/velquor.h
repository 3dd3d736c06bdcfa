/* Velquor's C interface: adaptive Cash-Karp 5(4) integration of a system of
   ordinary differential equations, in single (_f) or double (_d) precision,
   with every expression evaluated with a 64-bit significand and rounded only
   where it is stored, so that a run gives the same bits wherever it is
   built. Valid C99 and C++.

   One call integrates from x1 to x2 (either direction) and reports on every
   outcome where it stopped. Nothing is printed unless a trace is asked for.

       velquor_settings s = velquor_default_settings();
       s.tolerance = 1e-6;
       velquor_result r = velquor_integrate_f(f, &params, n, y, 0.0f, 10.0f, &s, NULL, NULL);
       if (r.status != VELQUOR_REACHED) fprintf(stderr, "%s\n", r.message);

   velquor_solve_f and velquor_solve_d add values at given points, the dense
   solution as a handle, and events with their log (velquor_outputs_*).

   The C++ interface <velquor/velquor.hpp> is the same integrator with
   callables and types. */
#ifndef VELQUOR_VELQUOR_H
#define VELQUOR_VELQUOR_H

#include <stddef.h>
#include <stdio.h>

#include <velquor/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How an integration ended. */
typedef enum velquor_status {
    VELQUOR_REACHED = 0,          /* x2 reached */
    VELQUOR_STEP_UNDERFLOW = 1,   /* rejections shrank the step until it no longer moved x */
    VELQUOR_STEP_BELOW_HMIN = 2,  /* a proposed step was at or below hmin in magnitude */
    VELQUOR_STEP_LIMIT = 3,       /* max_steps steps did not reach x2 */
    VELQUOR_NON_FINITE_STATE = 4, /* not returned: a trial with a state not finite is rejected */
    VELQUOR_OUT_OF_MEMORY = 5,    /* no working memory */
    VELQUOR_INVALID_ARGUMENT = 6, /* a caller's error; nothing was integrated */
    VELQUOR_EVENT = 7,            /* a terminal event ended the call (result.event says which) */
    VELQUOR_SYSTEM_ERROR = 8      /* the system threw: a member of an ensemble (velquor/ensemble.hpp) */
} velquor_status;

/* How the error of a step is measured. */
typedef enum velquor_error_control {
    /* Default: each component's error estimate against atol_i + tolerance * max(|y_i|, |ynew_i|), the larger of
       the step's start and end; the step is accepted when the largest ratio is at most 1. */
    VELQUOR_TOLERANCES = 0,
    /* Against |y_i| + |h y'_i| + 1e-30 (the step's start); accepted when the largest ratio is at most
       tolerance: the control of the routine ODESolve, bit for bit. */
    VELQUOR_STEP_SCALED = 1
} velquor_error_control;

/* Which sign changes of an event function count. */
typedef enum velquor_direction {
    VELQUOR_FALLING = -1, /* from positive to zero or negative */
    VELQUOR_BOTH = 0,     /* either way */
    VELQUOR_RISING = 1    /* from negative to zero or positive */
} velquor_direction;

/* The text of a status, in one line without a line end. */
VELQUOR_API const char* velquor_status_message(velquor_status status);

/* Receives the trace: length characters (at most 1024) of one or more whole
   lines; only a line longer than 1024 characters comes in consecutive
   pieces. */
typedef void (*velquor_trace_fn)(const char* text, size_t length, void* user_data);

/* The settings of a call, by name. Values are converted to the state type
   (rounded to float for the _f functions, which refuse a tolerance, a
   first step or an atol that does not fit a float: one that would become 0
   or infinite). */
typedef struct velquor_settings {
    double tolerance;          /* the relative tolerance (rtol); > 0; default 1e-6; raised to 100 machine epsilons
                                  of the state type if below (result.tolerance_raised) */
    double first_step;         /* magnitude of the first step tried (its sign is ignored); 0 (default): chosen from
                                  the system at x1 */
    double hmin;               /* a proposed step of at most this magnitude ends the call; default 0 */
    int max_steps;             /* steps per call; 0 (default): no limit (at most INT_MAX steps); never negative */
    FILE* trace;               /* the step trace, if not NULL; flushed at the end of the call */
    velquor_trace_fn trace_fn; /* or the trace to this function, if not NULL (and trace is NULL) */
    void* trace_user_data;     /* handed to trace_fn */
    velquor_error_control error_control; /* default VELQUOR_TOLERANCES */
    double atol;                         /* the absolute tolerance of every component; >= 0; default 1e-6 */
    const double* atol_components;       /* or n absolute tolerances, one per component, if not NULL */
    double max_step;                     /* the largest step magnitude; > 0; default HUGE_VAL (none) */
} velquor_settings;

/* The default settings. */
VELQUOR_API velquor_settings velquor_default_settings(void);

/* What a call leaves, on every outcome. */
typedef struct velquor_result {
    velquor_status status;
    const char* message;  /* velquor_status_message(status), or the invalid argument named */
    double x;             /* the last accepted point: x2 when reached, x1 when no step was taken */
    double hdid;          /* the last step taken (0 if none) */
    double hnext;         /* the step proposed after it: hand it on as first_step to continue */
    int nok;              /* steps taken at the size tried */
    int nbad;             /* steps that had to be reduced */
    long nfev;            /* calls of the derivative function */
    int trace_lost;       /* 1 when the trace stream did not take all of the trace */
    int event;            /* the terminal event that ended the call (status VELQUOR_EVENT), else -1 */
    int tolerance_raised; /* 1 when the tolerance was below 100 machine epsilons and was raised to that */
    const char* warning;  /* the text of a warning (the raised tolerance), or "" */
} velquor_result;

/* The system: reads y[0..n-1] at x and writes dy/dx into dydx[0..n-1].
   The system, the observer and the trace function always return: none of
   them may leave the call with longjmp, which would skip the release of
   the call's working memory. */
typedef void (*velquor_system_f)(float x, const float* y, float* dydx, void* user_data);
typedef void (*velquor_system_d)(double x, const double* y, double* dydx, void* user_data);

/* Called at the start (h = 0) and after every accepted step, with the step h taken. */
typedef void (*velquor_observer_f)(float x, const float* y, float h, void* user_data);
typedef void (*velquor_observer_d)(double x, const double* y, double h, void* user_data);

/* Called at the start (h = 0) and after every accepted step with the derivative dydx at (x, y) too; after a
   terminal event at the event, with h the part of the step up to it. */
typedef void (*velquor_dense_observer_f)(float x, const float* y, const float* dydx, float h, void* user_data);
typedef void (*velquor_dense_observer_d)(double x, const double* y, const double* dydx, double h, void* user_data);

/* Samples at the starts of steps at least `spacing` apart in x (measured from
   the last sample), then the end point; the last entry is kept for the end
   point. The caller supplies xs (capacity values) and ys (n rows of capacity
   values). count and filled are outputs: filled is 1 when a step start was
   due but the table was full. */
typedef struct velquor_samples_f {
    float* xs;
    float** ys;
    int capacity;
    float spacing;
    int count;
    int filled;
} velquor_samples_f;
typedef struct velquor_samples_d {
    double* xs;
    double** ys;
    int capacity;
    double spacing;
    int count;
    int filled;
} velquor_samples_d;

/* Values at given points: count points xs, sorted in the direction of integration (non-decreasing for x2 >= x1,
   non-increasing for x2 < x1), all within [x1, x2]. ys: n rows of count values, written for the points reached;
   reached is an output, the number of points reached (all of them when x2 is reached). No step is shortened for
   them: each is found on the dense output of the step that covers it. */
typedef struct velquor_points_f {
    const float* xs;
    int count;
    float** ys;
    int reached;
} velquor_points_f;
typedef struct velquor_points_d {
    const double* xs;
    int count;
    double** ys;
    int reached;
} velquor_points_d;

/* The solution over the interval integrated, to be evaluated anywhere in it after the call: an opaque handle that
   a call fills (replacing what it held). It stores 3 n + 1 values per accepted step, growing by doubling. */
typedef struct velquor_solution_f velquor_solution_f;
typedef struct velquor_solution_d velquor_solution_d;
/* A new empty solution; NULL when there is no memory. */
VELQUOR_API velquor_solution_f* velquor_solution_new_f(int n);
VELQUOR_API velquor_solution_d* velquor_solution_new_d(int n);
/* Releases it (NULL is allowed). */
VELQUOR_API void velquor_solution_free_f(velquor_solution_f* solution);
VELQUOR_API void velquor_solution_free_d(velquor_solution_d* solution);
/* The state at x into y (n values): 0; 1 when x lies outside the interval covered (y untouched). */
VELQUOR_API int velquor_solution_eval_f(const velquor_solution_f* solution, float x, float* y);
VELQUOR_API int velquor_solution_eval_d(const velquor_solution_d* solution, double x, double* y);
/* The interval covered: from x1 to the last accepted point (equal when empty). Steps stored. */
VELQUOR_API float velquor_solution_x_start_f(const velquor_solution_f* solution);
VELQUOR_API float velquor_solution_x_end_f(const velquor_solution_f* solution);
VELQUOR_API int velquor_solution_steps_f(const velquor_solution_f* solution);
VELQUOR_API double velquor_solution_x_start_d(const velquor_solution_d* solution);
VELQUOR_API double velquor_solution_x_end_d(const velquor_solution_d* solution);
VELQUOR_API int velquor_solution_steps_d(const velquor_solution_d* solution);

/* An event: a function g(x, y) of the state whose sign changes are located on the dense output. direction: which
   changes count (a velquor_direction); terminal: 0, never ends the call; k > 0, ends it at its k-th occurrence. */
typedef float (*velquor_event_fn_f)(float x, const float* y, void* user_data);
typedef double (*velquor_event_fn_d)(double x, const double* y, void* user_data);
typedef struct velquor_event_f {
    velquor_event_fn_f g;
    void* user_data;
    int direction;
    int terminal;
} velquor_event_f;
typedef struct velquor_event_d {
    velquor_event_fn_d g;
    void* user_data;
    int direction;
    int terminal;
} velquor_event_d;

/* The log of the events located, in the order of integration, in the caller's storage: occurrence j is event[j]
   (its index in the table) at x[j] with the state y[j * n ... j * n + n - 1]. count is an output; lost counts the
   occurrences beyond capacity, which are not stored. */
typedef struct velquor_event_log_f {
    int* event;
    float* x;
    float* y;
    int capacity;
    int count;
    int lost;
} velquor_event_log_f;
typedef struct velquor_event_log_d {
    int* event;
    double* x;
    double* y;
    int capacity;
    int count;
    int lost;
} velquor_event_log_d;

/* What a call of velquor_solve_* reports besides its result; every member may be NULL (or 0). */
typedef struct velquor_outputs_f {
    velquor_observer_f observer;             /* (x, y, h), as for velquor_integrate_f */
    velquor_dense_observer_f dense_observer; /* or (x, y, dydx, h) */
    velquor_samples_f* samples;
    velquor_points_f* points;
    velquor_solution_f* solution;
    const velquor_event_f* events; /* event_count events */
    int event_count;
    velquor_event_log_f* event_log;
} velquor_outputs_f;
typedef struct velquor_outputs_d {
    velquor_observer_d observer;
    velquor_dense_observer_d dense_observer;
    velquor_samples_d* samples;
    velquor_points_d* points;
    velquor_solution_d* solution;
    const velquor_event_d* events;
    int event_count;
    velquor_event_log_d* event_log;
} velquor_outputs_d;

/* Integrates f from (x1, y) to x2. y holds n values: in, the state at x1;
   out, the state at result.x (x2 when reached, else the last accepted
   point). settings NULL: the defaults. observer, samples: NULL for none.
   user_data is handed to f and observer. */
VELQUOR_API velquor_result velquor_integrate_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                                               const velquor_settings* settings, velquor_observer_f observer,
                                               velquor_samples_f* samples);
VELQUOR_API velquor_result velquor_integrate_d(velquor_system_d f, void* user_data, int n, double* y, double x1,
                                               double x2, const velquor_settings* settings, velquor_observer_d observer,
                                               velquor_samples_d* samples);

/* The same integration with everything a call can report: outputs NULL is none. On a terminal event y holds the
   state at the event and result.x its x. user_data is handed to f and the observers. */
VELQUOR_API velquor_result velquor_solve_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                                           const velquor_settings* settings, velquor_outputs_f* outputs);
VELQUOR_API velquor_result velquor_solve_d(velquor_system_d f, void* user_data, int n, double* y, double x1, double x2,
                                           const velquor_settings* settings, velquor_outputs_d* outputs);

/* Ensembles: many integrations of one system shape, each member with its own
   initial state, its own block of p parameters and, if asked, its own
   interval, on a number of threads; each member integrated exactly as a
   single call with the same settings would integrate it, into its own slot,
   so its bits do not depend on the number of threads. The system is called
   from several threads at once. */
typedef void (*velquor_member_system_f)(float x, const float* y, float* dydx, const float* params, void* user_data);
typedef void (*velquor_member_system_d)(double x, const double* y, double* dydx, const double* params, void* user_data);

/* The members, row by row in the caller's arrays. */
typedef struct velquor_members_f {
    int count;           /* m, the number of members */
    int n;               /* equations of each member */
    float* y;            /* m rows of n: in, the initial states; out, each member's state at its x */
    int p;               /* parameters of each member */
    const float* params; /* m rows of p, handed to the system; NULL when p is 0 */
    const float* x1s;    /* NULL: every member starts at the call's x1; else m starts */
    const float* x2s;    /* NULL: every member ends at the call's x2; else m ends */
} velquor_members_f;
typedef struct velquor_members_d {
    int count;
    int n;
    double* y;
    int p;
    const double* params;
    const double* x1s;
    const double* x2s;
} velquor_members_d;

/* What an ensemble call leaves: VELQUOR_REACHED when every member reached its
   x2; VELQUOR_INVALID_ARGUMENT or VELQUOR_OUT_OF_MEMORY when the call's own
   arguments are wrong (message names which) or its working memory could
   not be had, and nothing is integrated; otherwise the status of the first
   member, by index, that did not reach its x2. */
typedef struct velquor_ensemble_result {
    velquor_status status;
    const char* message;
    int failed;  /* members that did not reach their x2 */
    int threads; /* threads that integrated */
} velquor_ensemble_result;

/* Integrates every member from its x1 to its x2 with the settings of a single
   call, rounded and checked as a single call's (trace and trace_fn must be
   NULL), on `threads` threads (0: as many as the hardware runs at once).
   results: NULL, or m results written by member index. A member whose
   system throws (a C++ function behind this interface) ends alone with
   VELQUOR_SYSTEM_ERROR. */
VELQUOR_API velquor_ensemble_result velquor_ensemble_f(velquor_member_system_f f, void* user_data,
                                                       const velquor_members_f* members, float x1, float x2,
                                                       const velquor_settings* settings, int threads,
                                                       velquor_result* results);
VELQUOR_API velquor_ensemble_result velquor_ensemble_d(velquor_member_system_d f, void* user_data,
                                                       const velquor_members_d* members, double x1, double x2,
                                                       const velquor_settings* settings, int threads,
                                                       velquor_result* results);

#ifdef __cplusplus
}
#endif

#endif /* VELQUOR_VELQUOR_H */
