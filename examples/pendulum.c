/* A pendulum from C: its length and gravity as user data, every accepted
   step observed, and the outcome read from the result. */
#include <math.h>
#include <stdio.h>

#include <velquor/velquor.h>

struct pendulum {
    double gravity;
    double length;
    double highest; /* the largest angle seen, from the observer */
};

/* y[0] the angle, y[1] its rate. */
static void swing(double x, const double* y, double* dydx, void* user_data) {
    const struct pendulum* p = (const struct pendulum*)user_data;
    (void)x;
    dydx[0] = y[1];
    dydx[1] = -p->gravity / p->length * sin(y[0]);
}

static void observe(double x, const double* y, double h, void* user_data) {
    struct pendulum* p = (struct pendulum*)user_data;
    (void)x;
    (void)h;
    if (fabs(y[0]) > p->highest) {
        p->highest = fabs(y[0]);
    }
}

int main(void) {
    struct pendulum p = {9.81, 2.0, 0.0};
    double y[2] = {1.0, 0.0};
    velquor_settings s = velquor_default_settings();
    velquor_result r;
    s.tolerance = 1e-10;
    s.atol = 1e-10;
    s.first_step = 0.01;
    r = velquor_integrate_d(swing, &p, 2, y, 0.0, 50.0, &s, observe, NULL);
    if (r.status != VELQUOR_REACHED) {
        fprintf(stderr, "stopped at x = %g: %s\n", r.x, r.message);
        return 1;
    }
    printf("angle %.6f, rate %.6f at x = %g after %d steps (%d reduced), %ld evaluations; highest angle %.6f\n", y[0],
           y[1], r.x, r.nok + r.nbad, r.nbad, r.nfev, p.highest);
    return 0;
}
