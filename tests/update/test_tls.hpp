#pragma once
// A certificate authority made for the tests and a server identity for 127.0.0.1 that
// it signed. Made once per process, kept until it ends.

#include <openssl/types.h>

#include <string>

namespace vornek::update::testing {

struct TestPki {
    std::string ca_pem;         // the test CA's certificate, to give the client as its roots
    SSL_CTX* server = nullptr;  // serves the 127.0.0.1 certificate
};

const TestPki& test_pki();

}  // namespace vornek::update::testing
