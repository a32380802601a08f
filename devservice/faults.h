// How a rule of the control API breaks a reply: scripted answers, and the delays, stalls,
// trickles, cuts and connection resets that shape a reply's body on its way out.
#pragma once

#include <httplib.h>

#include "devservice/control.h"

namespace vt::devservice {

// Answers in place of the route with the rule's status, headers and body, shaped as below.
void answer_with_rule(const Rule& rule, const httplib::Request& req, httplib::Response& res);

// Shapes the reply the route made (a body in memory or a streamed one) by the rule's stall,
// trickle, cut and reset. The declared length stays the whole body's, so a cut or a reset shows
// the client a body that broke off.
void shape_reply(const Rule& rule, const httplib::Request& req, httplib::Response& res);

}  // namespace vt::devservice
