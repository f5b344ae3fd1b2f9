-- wrk script: the wizard's poll, a POST with an empty body.
wrk.method = "POST"
wrk.path = "/get-installation-info"
wrk.headers["X-Requested-With"] = "XMLHttpRequest"
