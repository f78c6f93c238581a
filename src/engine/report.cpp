// The periodic report: the generator script (kind 14) turns the template
// into a script in SCRIPTOUT, which a second run then executes to mail the
// report or write it to a file.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "channel/channel.h"
#include "engine/commands_internal.h"
#include "engine/engine_internal.h"
#include "engine/engine_internal.h"

namespace {

constexpr int REPORT_KIND = 14;

const char builtin_template[] =
    "Date: %DATE%\n"
    "\n"
    "%BEGINTESTS%\n"
    "------------------------------------------------------------\n"
    "Description: %T_DESCRIPTION%\n"
    "\n"
    "Uptime:      %T_UPTIME%\n"
    "Good:        %T_GOOD%\n"
    "Bad:         %T_BAD%\n"
    "Seq. Fails:  %T_SEQFAILURE%\n"
    "Delay:       %T_DELAYAVG%/%T_DELAYMIN%/%T_DELAYMAX% Seconds (Average/Best/Worst)\n"
    "\n"
    "\n"
    "Times of last %T_FAILCOUNT% failures -\n"
    "%BEGINFAILED%\n"
    "%T_FAILTIME%\n"
    "%ENDFAILED%\n"
    "%ENDTESTS%\n"
    "------------------------------------------------------------\n";

// The whole file, or empty text when it cannot be read.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh report record: id 0, no lock, no log file, no actions.
std::unique_ptr<test_rec> new_record() {
    auto rec = std::make_unique<test_rec>();
    rec->type = REPORT_KIND;
    rec->script_kind = REPORT_KIND;
    return rec;
}

}  // namespace

const char* tst_report_template() { return builtin_template; }

void tst_doreport(const report_request& request) {
    // A report thread that gets going after Exit has begun does not start.
    if (tst_stop_state() != 0) return;
    auto rec = new_record();
    tst_log(rec.get(), "%d: tst_doreport\n", rec->id);
    const bool email = request.method == REPORT_EMAIL;

    // The template is kept as written: a backslash in it is report text,
    // not an escape.
    if (email) {
        var_set(rec->vars, "USETCP", "1");
        var_set(rec->vars, "TPLLINES", request.tpl, 1);
    } else {
        var_set(rec->vars, "TPLLINES", read_text(request.tpl), 1);
    }
    var_set(rec->vars, "SCRIPTOUT", "");
    tst_run(rec.get());
    std::string generated = var_get(rec->vars, "SCRIPTOUT");

    // The second run starts from a clean record: the generator's variables,
    // results and error are dropped.
    rec = new_record();
    if (email) {
        if (!tcp_new(&rec->channel) || !rec->channel) return;
        rec->channel->read_timeout = 1000;
        rec->read_timeout = engine_timeout_seconds();
        var_set(rec->vars, "USETCP", "1");
        var_set(rec->vars, "HOST", cfg_get("SERVER"));
        var_set(rec->vars, "PORT", cfg_get("PORT"));
        var_set(rec->vars, "EMAIL", cfg_get("EMAIL"));
        var_set(rec->vars, "FROM", cfg_get("FROM"));
    } else {
        var_set(rec->vars, "OUTFILE", request.outfile, 1);
    }
    // Each template line became one line of the generated script; it is
    // read whole, however long the template line was.
    rec->script_line_limit = generated.size() + 1;
    rec->script_text = std::move(generated);
    tst_run(rec.get());
    if (rec->channel) {
        tcp_set_exit(rec->channel);
        tcp_free(&rec->channel);
    }
}

void tst_doreport_thread(void* request) {
    std::unique_ptr<report_request> owned(static_cast<report_request*>(request));
    if (owned) tst_doreport(*owned);
}
