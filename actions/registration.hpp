// Registration lookup: asks the service whether this machine's user already
// has an account. Two HTTPS requests, one after the other: a key from the
// public web host ("/api/user/link", member RandomKey in any letter case), then
// the account API host with that key ("/user/" + key); the answer is "true"
// when the second reply has status 200 and its body contains "userId"
// anywhere. Only a 200 reply counts as a reply.
#pragma once

#include <string>

// "true" or "false". The link request failing outright (no reply at all, or
// one whose status is not 200) answers "false" without asking the account
// host; a 200 link reply without a usable key asks it with the empty key. A
// key that could not form an address (white space or a control character) is
// not sent, and the account request failing outright (or answering with
// another status than 200) answers "false".
std::string userIsRegistered();

// The key of a link reply: the RandomKey member matched without regard to
// letter case; empty when the body is no JSON object or the member is missing
// or not a text.
std::string randomKeyOf(const std::string& linkBody);
