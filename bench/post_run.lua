-- wrk script: POST one action to /api/run with the session token from the environment.
wrk.method = "POST"
wrk.body = '{"action":"' .. (os.getenv("TAMRIK_ACTION") or "settings.ui.get") .. '","input":{}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Tamrik-Token"] = os.getenv("TAMRIK_TOKEN")
