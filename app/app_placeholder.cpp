// The application library; its windows arrive with the program's start-up.
