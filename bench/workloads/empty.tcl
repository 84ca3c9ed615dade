# Deliberately empty: start-up time is measured on it.
