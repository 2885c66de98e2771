# Deployment values: supplied when the product is built or deployed. Each one can also be
# overridden at run time through the environment variable of the same name.
set(ORVANE_WEB_URL "https://app.orvane.example" CACHE STRING "Web app base URL")
set(ORVANE_IDENTITY_TOOLKIT_BASE "https://identitytoolkit.googleapis.com" CACHE STRING "Identity Toolkit base URL")
set(ORVANE_IDENTITY_TOOLKIT_V3_BASE "https://www.googleapis.com" CACHE STRING "Identity Toolkit v3 lookup base URL")
set(ORVANE_SECURE_TOKEN_BASE "https://securetoken.googleapis.com" CACHE STRING "Secure Token base URL")
set(ORVANE_FIRESTORE_BASE "https://firestore.googleapis.com" CACHE STRING "Cloud Firestore REST base URL")
set(ORVANE_FIREBASE_STORAGE_BASE "https://firebasestorage.googleapis.com/v0/b/talvorin.appspot.com/o"
    CACHE STRING "Firebase Storage object base of the bucket")
set(ORVANE_FIREBASE_API_KEY "" CACHE STRING "Firebase web API key (empty: no sign-in)")
set(ORVANE_POSTHOG_KEY "" CACHE STRING "PostHog project key (empty: no analytics)")
set(ORVANE_POSTHOG_HOST "https://eu.i.posthog.com" CACHE STRING "PostHog host")
set(ORVANE_EXCLUDED_DOMAIN_MARKER "orvane" CACHE STRING "Host marker excluded from third-party counts")
