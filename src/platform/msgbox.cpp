#include "platform/msgbox.h"

namespace platform {
namespace {
MsgHandler &handler()
{
    static MsgHandler h;
    return h;
}
} // namespace

MsgAnswer MsgBox(const MsgRequest &request)
{
    MsgRequest r = request;
    if (r.title.isEmpty())
        r.title = kAppTitle;
    if (auto &h = handler())
        return h(r);
    // No window layer installed (a tool or a test without an answerer): take the default.
    if (r.buttons == MsgButtons::Ok)
        return MsgAnswer::Ok;
    return r.defaultButton == MsgDefault::First ? MsgAnswer::Yes : MsgAnswer::No;
}

MsgHandler SetMsgHandler(MsgHandler h)
{
    MsgHandler old = std::move(handler());
    handler() = std::move(h);
    return old;
}

} // namespace platform
