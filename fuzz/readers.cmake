# Which of the app's sources the readers of outside text are: all but the
# screens, their widgets and theme, the root view and navigator, and the
# controller. The fuzz library is built from these; the test build keeps
# them in a library of their own, which the fuzz replays link, so a screen
# that finds its way into the set fails the test build's link.
set(KIV_NOT_READERS_REGEX
  "/(core/widgets|core/theme|presentation|controller|features/dashboard|features/servers)/|/app_(controller|entry)\\.|/(navigator|root_view)\\.")
