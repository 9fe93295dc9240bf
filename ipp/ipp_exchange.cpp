#include "ipp/ipp_exchange.hpp"

#include <algorithm>
#include <charconv>

#include "platform/linux/core/process.hpp"
#include "platform/linux/core/signals.hpp"
#include "platform/linux/core/system_calls.hpp"

namespace zybra::ipp {

using linux_platform::Bounds;
using linux_platform::LoginName;
using linux_platform::ThrowIfTerminated;
using transport::AnswerHead;
using transport::HttpAnswer;
using transport::HttpPost;

namespace {

// An answer the printer sent before it stopped taking the document is there at once, or never.
constexpr auto kEarlyAnswerWait = std::chrono::milliseconds(500);
// The largest value libcups's ipp_status_t holds (its last status is 0x1000 and more).
constexpr int kLastEnumStatus = 0x1FFF;
// Service Unavailable: as busy as IPP's own status says.
constexpr int kHttpUnavailable = 503;
// Of a header value quoted in a report (a redirect's Location).
constexpr std::size_t kMostQuotedOctets = 200;

struct StatusError {
    ipp_status_t status;
    int error;
};
// What a refusal means for the run, where it means the same at open and for the job.
// clang-format off
constexpr StatusError kStatusErrors[] = {
    {IPP_STATUS_ERROR_NOT_FOUND, kDeviceUnavailable},            // no such queue or printer
    {IPP_STATUS_ERROR_GONE, kDeviceUnavailable},                 // the printer was removed
    {IPP_STATUS_ERROR_FORBIDDEN, kPermissionDenied},             // not this user
    {IPP_STATUS_ERROR_NOT_AUTHENTICATED, kPermissionDenied},     // a password would be needed
    {IPP_STATUS_ERROR_NOT_AUTHORIZED, kPermissionDenied},        // not with these credentials
    {IPP_STATUS_ERROR_CUPS_PKI, kPermissionDenied},              // the certificate is not trusted
    {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, kDeviceNotReady},      // the queue rejects jobs for now
    {IPP_STATUS_ERROR_BUSY, kDeviceNotReady},                    // try later
    {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, kDeviceNotReady},
    {IPP_STATUS_ERROR_TEMPORARY, kDeviceNotReady},               // a passing failure
    {IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED, kDeviceNotReady},   // asks for TLS the route lacks
    {IPP_STATUS_ERROR_TOO_MANY_JOBS, kOutOfPaper},               // the spool is full
    {IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS, kOutOfPaper},
    {IPP_STATUS_ERROR_REQUEST_ENTITY, kOutOfPaper},              // no room for this job
};

// An HTTP status other than 200: never followed, never retried.
struct HttpRefusal {
    int first, last;  // the statuses of the row
    int error;        // 0: the error of an answer that is not IPP
};
constexpr HttpRefusal kHttpRefusals[] = {
    {300, 399, kDeviceUnavailable},  // a redirect, named for the user to set (a 304 too)
    {401, 401, kPermissionDenied},   // credentials asked for: never given
    {403, 403, kPermissionDenied},
    {407, 407, kPermissionDenied},   // a proxy's credentials
    {404, 404, kDeviceUnavailable},  // nothing at that resource
    {410, 410, kDeviceUnavailable},
    {413, 413, kOutOfPaper},         // the spool is full
    {426, 426, kDeviceNotReady},     // asks for TLS the route lacks
    {500, 599, kDeviceNotReady},     // the server fails, or is busy
};
// clang-format on

int ErrorForIppStatus(int status, int otherwise) {
    for (const StatusError& row : kStatusErrors) {
        if (row.status == status) {
            return row.error;
        }
    }
    return otherwise;
}

// A header value from the other side, as a report may quote it: cut short, its bytes kept, so
// that its controls show as every outside text's do (the report's own stand-ins for them).
std::string Quoted(std::string_view value) {
    return std::string(value.substr(0, kMostQuotedOctets));
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

std::string StatusName(int status) {
    if (status <= kLastEnumStatus) {
        return LoadCups().ippErrorString(static_cast<ipp_status_t>(status));
    }
    char digits[8];
    return "0x" +
           std::string(digits, std::to_chars(digits, digits + sizeof digits, status, 16).ptr);
}

namespace {

std::string Who(const IppPeer& peer) {
    return (peer.cupsServer ? "the CUPS server at " : "the printer at ") + peer.endpoint.Name();
}

// Where a password would be needed, or another user: who asks, and how to print without.
std::string NoPasswordHint(const IppPeer& peer, const std::string& asks) {
    std::string who = Who(peer);
    who[0] = 'T';
    return who + " " + asks +
           (peer.cupsServer ? ": use one that needs none." : ": use a CUPS queue set up for it.");
}

[[noreturn]] void ThrowRefusal(const IppPeer& peer, const AnswerHead& head,
                               const ExchangeErrors& errors) {
    int error = errors.notIpp;
    for (const HttpRefusal& row : kHttpRefusals) {
        if (head.status >= row.first && head.status <= row.last) {
            error = row.error;
        }
    }
    const std::string target = peer.endpoint.Name();
    const std::string code = "(HTTP " + std::to_string(head.status) + ")";
    const std::string location = Quoted(head.Field("Location").value_or(""));
    if (head.status >= 300 && head.status <= 399 && !location.empty()) {
        throw RunTimeError(
            error,
            {.target = target,
             .reason = "redirects " + code,
             .hint = peer.cupsServer ? "It points to " + location + ": set CUPS_SERVER to it."
                                     : "Set the port to " + location + " if that is the printer."});
    }
    if (error == kPermissionDenied) {
        const bool refused = head.status == 403;
        throw RunTimeError(
            error,
            {.target = target,
             .reason = (refused ? "this user is refused " : "a password is asked for ") + code,
             .hint = NoPasswordHint(peer, refused ? "refuses this user" : "wants a password")});
    }
    if (error == kOutOfPaper) {
        throw RunTimeError(error,
                           {.target = target,
                            .reason = "the spool is full " + code,
                            .hint = "Print again when " + Who(peer) + " has room for the job."});
    }
    throw RunTimeError(
        error, {.target = target,
                .reason = "HTTP " + std::to_string(head.status) + " " + Quoted(head.reasonPhrase)});
}

// The answer, judged: HTTP 200 with an IPP message in it.
IppMessage Judged(const IppPeer& peer, const HttpAnswer& answer, const ExchangeErrors& errors) {
    if (answer.head.status != 200) {
        ThrowRefusal(peer, answer.head, errors);
    }
    IppMessage response = Decoded(answer.body);
    if (response == nullptr) {
        throw RunTimeError(errors.notIpp,
                           {.target = peer.endpoint.Name(),
                            .reason = peer.cupsServer ? "no IPP answer from the CUPS server"
                                                      : "is not an IPP printer (no IPP answer)"});
    }
    return response;
}

// The user CUPS's local socket is told, which it checks against what the kernel says.
std::string PeerCredUser(const IppPeer& peer) {
    return peer.endpoint.IsLocal() ? RequestingUser() : "";
}

}  // namespace

Bounds ExchangeBounds(std::chrono::milliseconds stall, const ExchangeErrors& errors) {
    Bounds bounds{.span = stall,
                  .breakEnds = true,
                  .lateError = errors.deadline,
                  .brokenError = errors.noAnswer,
                  .strangeError = errors.notIpp};
    return bounds.Renewed();
}

std::string RequestingUser() {
    const std::string& user = GivenClientSettings().user;  // as libcups was given it
    return HasControl(user) ? LoginName() : user;
}

IppMessage NewRequestFor(ipp_op_t operation, const std::string& printerUri) {
    const Cups& cups = LoadCups();
    IppMessage request = NewRequest(operation);
    cups.ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                      printerUri.c_str());
    cups.ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                      nullptr, RequestingUser().c_str());
    return request;
}

IppMessage Exchange(const IppPeer& peer, std::string_view resource, ipp_t* request,
                    const ExchangeErrors& errors, std::chrono::milliseconds stall) {
    const Bounds bounds = ExchangeBounds(stall, errors);
    const std::string body = Encoded(request);
    HttpPost post(peer.endpoint, peer.tls, resource, body.size(), PeerCredUser(peer), bounds);
    post.Send(body, bounds);
    return Judged(peer, post.Answer(bounds), errors);
}

IppMessage IppSession::Exchange(std::string_view resource, ipp_t* request) {
    Bounds bounds = ExchangeBounds(stall_, kWhileFollowing);
    bounds.unreachableError = kWhileFollowing.noAnswer;
    const std::string body = Encoded(request);
    try {
        const HttpAnswer answer = Post(resource, body, bounds);
        if (answer.head.status == kHttpUnavailable) {
            unanswered_ = "HTTP " + std::to_string(answer.head.status) + " " +
                          Quoted(answer.head.reasonPhrase);
            return nullptr;
        }
        return Judged(peer_, answer, kWhileFollowing);
    } catch (const RunTimeError& failure) {
        if (failure.Number() != kWhileFollowing.noAnswer) {
            throw;
        }
        unanswered_ = failure.Reason();
        return nullptr;
    }
}

HttpAnswer IppSession::Post(std::string_view resource, const std::string& body,
                            const Bounds& bounds) {
    for (;;) {
        const bool kept = connection_.has_value();
        if (!kept) {
            connection_.emplace(peer_.endpoint, peer_.tls, bounds);
        }
        try {
            connection_->Post(resource, body.size(), PeerCredUser(peer_), bounds);
            connection_->Send(body, bounds);
            HttpAnswer answer = connection_->Answer(bounds);
            if (!connection_->Reusable()) {
                connection_.reset();
            }
            return answer;
        } catch (const RunTimeError& failure) {
            const bool closedWhileIdle =
                kept && !connection_->Answered() && failure.Number() == bounds.brokenError;
            connection_.reset();
            if (!closedWhileIdle) {
                throw;
            }
        }
    }
}

IppUpload::IppUpload(const IppPeer& peer, std::string_view resource, ipp_t* request,
                     std::optional<std::size_t> length, std::chrono::milliseconds stall)
    : peer_(peer), stall_(stall) {
    const Bounds bounds = ExchangeBounds(stall_, kAtJob);
    const std::string head = Encoded(request);
    post_.emplace(peer.endpoint, peer.tls, resource,
                  length ? std::optional(head.size() + *length) : std::nullopt, PeerCredUser(peer),
                  bounds);
    try {
        post_->Send(head, bounds);
    } catch (const RunTimeError& failure) {
        ThrowWithEarlyAnswer(failure);
    }
}

void IppUpload::Write(std::string_view bytes) {
    try {
        post_->Send(bytes, ExchangeBounds(stall_, kAtJob));
    } catch (const RunTimeError& failure) {
        ThrowWithEarlyAnswer(failure);
    }
}

IppMessage IppUpload::Finish() {
    try {
        post_->EndBody(ExchangeBounds(stall_, kAtJob));
    } catch (const RunTimeError& failure) {
        ThrowWithEarlyAnswer(failure);
    }
    // The printer has the whole document: its answer has the stall bound from now. The
    // connection is closed then: the job's later requests go on connections of their own.
    const HttpAnswer answer = post_->Answer(ExchangeBounds(stall_, kAtJob));
    post_.reset();
    return Judged(peer_, answer, kAtJob);
}

void IppUpload::ThrowWithEarlyAnswer(const RunTimeError& failure) {
    ThrowIfTerminated();
    Bounds quick = ExchangeBounds(std::min(stall_, kEarlyAnswerWait), kAtJob);
    std::optional<HttpAnswer> early;
    try {
        early = post_->Answer(quick);
    } catch (const RunTimeError&) {  // NOLINT(bugprone-empty-catch): none came; the failure stands
    }
    if (early) {
        const IppMessage response = Judged(peer_, *early, kAtJob);
        if (!Succeeded(response.get())) {
            ThrowRefusedStatus(peer_, response.get(), failure.Number(), peer_.endpoint.Name());
        }
    }
    throw failure;
}

void ThrowRefusedStatus(const IppPeer& peer, ipp_t* response, int otherwise,
                        const std::string& target) {
    const Cups& cups = LoadCups();
    // An int: the answer's 16 bits may hold a status past the range of libcups's enum.
    const int status = cups.ippGetStatusCode(response);
    std::string reason = StatusName(status);
    ipp_attribute_t* message = cups.ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
    if (const char* text = message ? cups.ippGetString(message, 0, nullptr) : nullptr) {
        reason += std::string(": ") + text;
    }
    std::string hint;
    if (status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED) {
        hint = NoPasswordHint(peer, "wants a password");
    } else if (status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        hint = "Print again when " + Who(peer) + " is free.";
    }
    throw RunTimeError(ErrorForIppStatus(status, otherwise),
                       {.target = target, .reason = reason, .hint = hint});
}

bool Succeeded(ipp_t* response) {
    return LoadCups().ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace zybra::ipp
