// The payslip routes: years, months, payroll types and payment dates, and the payslip.
#ifndef QXB_API_CONTROLLERS_CONTROLLERS_HOLERITE_H
#define QXB_API_CONTROLLERS_CONTROLLERS_HOLERITE_H

#include "platform/web/app.h"

namespace qxb::controllers::holerite {

// Registers the routes on `app`. Call once, at start-up.
void Registry(web::App& app);

}  // namespace qxb::controllers::holerite

#endif  // QXB_API_CONTROLLERS_CONTROLLERS_HOLERITE_H
