/* The C interface from a C99 program: the test oscillator with a counter
   and a counter as user data gives the program's golden trace through a FILE*
   and through a trace function with its user data, its results, samples and
   observer calls; a backward grid of calls, each going on with the step the
   one before proposed; every status and the defaults.
   Usage: c_interface_test GOLDEN_FIXED_RUN_OUT. Prints "N passed, M failed". */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velquor/velquor.h>

static int passed = 0;
static int failed = 0;

static void check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

/* What the system and the observer share through their user data. */
struct run {
    long system_calls;
    int observer_calls;
    float last_x;
};

/* The program's oscillator ODE_1, reached through a C function of the test
   support (its C++ text is the one the golden trace comes from). */
void velquor_test_ode_1(float x, const float* y, float* dydx);

static void damped(float x, const float* y, float* dydx, void* user_data) {
    ++((struct run*)user_data)->system_calls;
    velquor_test_ode_1(x, y, dydx);
}

static void observe(float x, const float* y, float h, void* user_data) {
    struct run* run = (struct run*)user_data;
    (void)y;
    (void)h;
    ++run->observer_calls;
    run->last_x = x;
}

static void nan_derivative(double x, const double* y, double* dydx, void* user_data) {
    (void)x;
    (void)y;
    (void)user_data;
    dydx[0] = NAN;
}

/* y'' = -y from (1, 0): cos x. */
static void harmonic(double x, const double* y, double* dydx, void* user_data) {
    (void)x;
    (void)user_data;
    dydx[0] = y[1];
    dydx[1] = -y[0];
}

static double displacement(double x, const double* y, void* user_data) {
    (void)x;
    (void)user_data;
    return y[0];
}

/* The trace as a trace function receives it, up to a bound. */
struct text {
    char data[65536];
    size_t length;
    int pieces;
    int whole; /* every piece ended a line */
};

static void take_trace(const char* piece, size_t length, void* user_data) {
    struct text* t = (struct text*)user_data;
    ++t->pieces;
    t->whole = t->whole && length > 0 && piece[length - 1] == '\n';
    if (length <= sizeof t->data - t->length) {
        memcpy(t->data + t->length, piece, length);
    }
    t->length += length;
}

/* A forced oscillator and its mirror image, z(t) = y(-t), z' = -f(-t, z):
   a backward integration of the one is the forward integration of the
   other, bit for bit. */
static void forced(float x, const float* y, float* dydx, void* user_data) {
    (void)user_data;
    dydx[0] = y[1];
    dydx[1] = -0.2f * y[1] - y[0] + 0.3f * x;
}

static void mirrored(float t, const float* z, float* dydx, void* user_data) {
    forced(-t, z, dydx, user_data);
    dydx[0] = -dydx[0];
    dydx[1] = -dydx[1];
}

/* 20 calls from 0 by spacing, each going on with the step the one before
   proposed; the states at the grid points into states[40]. Returns how
   many calls did not reach their end or proposed a step against their
   direction. */
static int grid(velquor_system_f f, float spacing, float* states) {
    float y[2] = {1.0f, 10.0f};
    velquor_settings s = velquor_default_settings();
    velquor_result r;
    int k;
    int wrong = 0;
    s.first_step = 0.5;
    for (k = 0; k < 20; ++k) {
        r = velquor_integrate_f(f, NULL, 2, y, spacing * (float)k, spacing * (float)(k + 1), &s, NULL, NULL);
        wrong += r.status != VELQUOR_REACHED || r.hnext * spacing <= 0;
        s.first_step = r.hnext;
        states[2 * k] = y[0];
        states[2 * k + 1] = y[1];
    }
    return wrong;
}

static char* read_all(FILE* f, long* size) {
    char* text;
    rewind(f);
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    rewind(f);
    text = (char*)malloc((size_t)*size + 1);
    if (text != NULL && fread(text, 1, (size_t)*size, f) != (size_t)*size) {
        free(text);
        return NULL;
    }
    return text;
}

int main(int argc, char** argv) {
    struct run run = {0, 0, 0.0f};
    float y[2] = {1.0f, 10.0f};
    float xs[100];
    float rows[2][100];
    float* ys[2];
    velquor_samples_f samples;
    velquor_settings s = velquor_default_settings();
    velquor_result r;
    FILE* trace = tmpfile();
    FILE* golden = argc > 1 ? fopen(argv[1], "r") : NULL;
    long trace_size = 0;
    long golden_size = 0;
    char* trace_text;
    char* golden_text;
    const char* start;

    check(s.tolerance == 1e-6 && s.first_step == 0 && s.hmin == 0 && s.max_steps == 0 && s.trace == NULL &&
              s.trace_fn == NULL,
          "the defaults");
    if (trace == NULL || golden == NULL) {
        printf("cannot open the trace or the golden file\n0 passed, 1 failed\n");
        return 1;
    }
    ys[0] = rows[0];
    ys[1] = rows[1];
    samples.xs = xs;
    samples.ys = ys;
    samples.capacity = 100;
    samples.spacing = 0.5f;
    samples.count = -1; /* outputs: the call sets them */
    samples.filled = -1;
    s.first_step = 1.0;
    s.trace = trace;
    s.error_control = VELQUOR_STEP_SCALED;
    r = velquor_integrate_f(damped, &run, 2, y, 0.0f, 100.0f, &s, observe, &samples);
    check(r.status == VELQUOR_REACHED && strcmp(r.message, "x2 reached") == 0, "reached");
    check(r.x == 100.0 && r.nok == 326 && r.nbad == 36 && r.trace_lost == 0, "the fixed run's counts");
    check(run.observer_calls == 326 + 36 + 1 && run.last_x == 100.0f, "the observer at the start and every step");
    check(run.system_calls == r.nfev && r.nfev == 362 + 5 * 398, "the calls of the system, counted");
    check(samples.count == 100 && samples.filled == 1 && xs[99] == 100.0f && rows[1][99] == y[1], "the samples");

    /* The trace is the program's, between its storage lines and its summary. */
    trace_text = read_all(trace, &trace_size);
    golden_text = read_all(golden, &golden_size);
    start = golden_text != NULL ? strstr(golden_text, "memory initialized!\n") : NULL;
    check(trace_text != NULL && start != NULL, "read the traces");
    if (trace_text != NULL && start != NULL) {
        const char* body = start + strlen("memory initialized!\n");
        const char* summary = strstr(body, "nok: ");
        check(summary != NULL && (long)(summary - body) == trace_size &&
                  memcmp(body, trace_text, (size_t)trace_size) == 0,
              "the trace equals the program's golden trace");
        /* The same run with the trace to a function, with its own user data. */
        {
            static struct text t;
            float y2[2] = {1.0f, 10.0f};
            velquor_settings ts = velquor_default_settings();
            ts.first_step = 1.0;
            ts.error_control = VELQUOR_STEP_SCALED;
            ts.trace_fn = take_trace;
            ts.trace_user_data = &t;
            t.whole = 1;
            r = velquor_integrate_f(damped, &run, 2, y2, 0.0f, 100.0f, &ts, NULL, NULL);
            check(r.status == VELQUOR_REACHED && y2[0] == y[0] && y2[1] == y[1], "the run with a trace function");
            check(t.whole && t.pieces >= 362 && (long)t.length == trace_size &&
                      memcmp(t.data, trace_text, (size_t)trace_size) == 0,
                  "the trace function receives the golden trace in whole lines");
        }
    }
    free(trace_text);
    free(golden_text);
    fclose(trace);
    fclose(golden);

    /* Double precision, a failure, and a caller's error. */
    {
        double yd[1] = {1.0};
        velquor_result rd = velquor_integrate_d(nan_derivative, NULL, 1, yd, 0.0, 1.0, NULL, NULL, NULL);
        check(rd.status == VELQUOR_STEP_UNDERFLOW && rd.x == 0.0 && yd[0] == 1.0, "a NaN derivative");
        check(strcmp(velquor_status_message(VELQUOR_STEP_LIMIT), "too many steps") == 0, "a status message");
        rd = velquor_integrate_d(NULL, NULL, 1, yd, 3.0, 4.0, NULL, NULL, NULL);
        check(rd.status == VELQUOR_INVALID_ARGUMENT && strstr(rd.message, "system") != NULL && rd.x == 3.0,
              "a null system");
    }

    /* Backward, each call going on with the negative step proposed. */
    {
        float back[40];
        float forward[40];
        check(grid(forced, -0.5f, back) == 0, "a backward grid of calls reaches every point");
        check(grid(mirrored, 0.5f, forward) == 0 && memcmp(back, forward, sizeof back) == 0,
              "the backward grid is the mirror of the forward one");
    }
    /* Everything a call reports, from C: values at points, the solution, and
       the zeros of cos x, the third one terminal. */
    {
        double yd[2] = {1.0, 0.0};
        double at[3] = {0.0, 1.0, 2.0};
        double rows[2][3];
        double* ys_d[2];
        double value[2];
        int which[4];
        double event_x[4];
        double event_y[8];
        velquor_points_d points;
        velquor_event_d zero;
        velquor_event_log_d log;
        velquor_outputs_d out;
        velquor_settings ds = velquor_default_settings();
        velquor_solution_d* solution = velquor_solution_new_d(2);
        velquor_result rd;
        ys_d[0] = rows[0];
        ys_d[1] = rows[1];
        points.xs = at;
        points.count = 3;
        points.ys = ys_d;
        zero.g = displacement;
        zero.user_data = NULL;
        zero.direction = VELQUOR_BOTH;
        zero.terminal = 3;
        log.event = which;
        log.x = event_x;
        log.y = event_y;
        log.capacity = 4;
        memset(&out, 0, sizeof out);
        out.points = &points;
        out.solution = solution;
        out.events = &zero;
        out.event_count = 1;
        out.event_log = &log;
        ds.tolerance = 1e-10;
        ds.atol = 1e-10;
        check(ds.error_control == VELQUOR_TOLERANCES && ds.atol_components == NULL && ds.max_step == HUGE_VAL,
              "the new defaults");
        rd = velquor_solve_d(harmonic, NULL, 2, yd, 0.0, 20.0, &ds, &out);
        check(rd.status == VELQUOR_EVENT && rd.event == 0 && log.count == 3 && log.lost == 0, "a terminal event");
        check(fabs(rd.x - 2.5 * 3.14159265358979) < 1e-8 && rd.x == event_x[2] && yd[1] == event_y[5],
              "the third zero of cos x, and the state there");
        check(points.reached == 3 && fabs(rows[0][2] - cos(2.0)) < 1e-8, "values at points");
        check(velquor_solution_eval_d(solution, 2.0, value) == 0 && value[0] == rows[0][2] &&
                  velquor_solution_x_end_d(solution) == rd.x && velquor_solution_eval_d(solution, 9.0, value) == 1,
              "the solution");
        velquor_solution_free_d(solution);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
