@echo off
rem Starts the developer build of the studio from this source tree; the first argument is the project.
"%~dp0build\velquor-studio.exe" "%~1"
