/* A bouncing ball from C: each impact a terminal event of an event table,
   after which the call is repeated from the ground with the velocity
   reversed and scaled; each flight kept in a solution handle and evaluated
   at its top after the call. */
#include <stdio.h>

#include <velquor/velquor.h>

struct ball {
    double gravity;
    double restitution;
};

/* y[0] the height, y[1] the velocity. */
static void fall(double x, const double* y, double* dydx, void* user_data) {
    const struct ball* b = (const struct ball*)user_data;
    (void)x;
    dydx[0] = y[1];
    dydx[1] = -b->gravity;
}

static double height(double x, const double* y, void* user_data) {
    (void)x;
    (void)user_data;
    return y[0];
}

int main(void) {
    const struct ball b = {9.81, 0.8};
    double y[2] = {10.0, 0.0};
    double x = 0.0;
    double top[2];
    int k;
    velquor_settings s = velquor_default_settings();
    velquor_event_d impact = {height, NULL, VELQUOR_FALLING, 1}; /* ends the call at its first occurrence */
    velquor_solution_d* flight = velquor_solution_new_d(2);
    velquor_outputs_d outputs = {.events = &impact, .event_count = 1};
    if (flight == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    outputs.solution = flight;
    s.tolerance = 1e-10;
    s.atol = 1e-10;
    for (k = 1; k <= 5; ++k) {
        const double rise = y[1] / b.gravity; /* from the start of the flight to its top */
        const velquor_result r = velquor_solve_d(fall, (void*)&b, 2, y, x, 100.0, &s, &outputs);
        if (r.status != VELQUOR_EVENT) {
            fprintf(stderr, "flight %d: %s at x = %g\n", k, r.message, r.x);
            velquor_solution_free_d(flight);
            return 1;
        }
        if (velquor_solution_eval_d(flight, x + rise, top) != 0) {
            fprintf(stderr, "flight %d: no value at its top\n", k);
            velquor_solution_free_d(flight);
            return 1;
        }
        printf("impact %d at x = %.9f, velocity %.6f; highest %.6f at x = %.6f (%d steps)\n", k, r.x, y[1], top[0],
               x + rise, velquor_solution_steps_d(flight));
        x = r.x;
        y[0] = 0.0;
        y[1] = -b.restitution * y[1];
    }
    velquor_solution_free_d(flight);
    return 0;
}
