// The integrator core: the one text of the integrator's numerics, for a
// state type T (float or double). Each concept has its file:
//   CashKarp.h      the tableau of the Cash-Karp 5(4) pair;
//   System.h        the system as the core calls it;
//   Trial.h         one trial step: the stages, the result, the error estimate;
//   ErrorControl.h  the scale each component's error is measured against;
//   StepControl.h   one controlled step: accept, shrink, propose the next;
//   InitialStep.h   the automatic first step;
//   DenseOutput.h   the continuous extension of an accepted step;
//   Events.h        sign changes of event functions, located on it;
//   Driver.h        the loop over the steps of an integration;
//   Samples.h       the program's sampling rule, a recorder for the driver.
//
// Every routine of the library is built from these templates: the program's
// rkck, rkstep and ODESolve, and the C++ and C interfaces. What varies
// between them is not the formulas but what surrounds them, given as policy
// types: where the trace goes (Tracer), how the error scale is found, what
// observes the accepted steps and what records samples.
//
// The layer uses only the numeric convention below it (numeric/). Each
// formula is written once over its leaves v(...) and evaluated as
// numeric/Checked.h says: its value is that of the formula evaluated in
// extended precision and rounded to T where it is stored. The few
// expressions left over Ext values are evaluated in extended precision
// directly; `round_to<T>` marks their roundings. Nothing here allocates,
// prints or reports: the callers own the workspace and turn an outcome into
// their own messages.
#ifndef VELQUOR_CORE_INTEGRATOR_H
#define VELQUOR_CORE_INTEGRATOR_H

#include "core/CashKarp.h"
#include "core/DenseOutput.h"
#include "core/Driver.h"
#include "core/ErrorControl.h"
#include "core/Events.h"
#include "core/InitialStep.h"
#include "core/StepControl.h"
#include "core/System.h"
#include "core/Trial.h"

#endif  // VELQUOR_CORE_INTEGRATOR_H
