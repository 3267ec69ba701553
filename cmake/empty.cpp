// Keeps a module library buildable before its first source exists.
