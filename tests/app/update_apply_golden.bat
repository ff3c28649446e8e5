@echo off
setlocal
set "_MORU_PCT_="
set "OLD_EXE=%~1"
set "NEW_EXE=%~2"
set "OLD_INTERNAL=%~3"
set "NEW_INTERNAL=%~4"
set "EXTRACTED=%~5"
set "EXE_BAK=%~1.bak"
set "INTERNAL_BAK=%~3_bak"
set "INTERNAL_MOVED=0"
set /a ATTEMPTS=0

:retry
move /y "%OLD_EXE%" "%EXE_BAK%" >nul 2>&1
if exist "%EXE_BAK%" if not exist "%OLD_EXE%" goto swap_internal
set /a ATTEMPTS+=1
if %ATTEMPTS% geq 30 goto fail_early
ping -n 2 127.0.0.1 >nul 2>&1
goto retry

:swap_internal
move /y "%NEW_EXE%" "%OLD_EXE%" >nul 2>&1
if exist "%INTERNAL_BAK%\" rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
set /a ATTEMPTS2=0
if not exist "%OLD_EXE%" goto rollback
if exist "%NEW_EXE%" goto rollback

:retry_rename_internal
if not exist "%INTERNAL_BAK%\" move /y "%OLD_INTERNAL%" "%INTERNAL_BAK%" >nul 2>&1
if exist "%INTERNAL_BAK%\" if not exist "%OLD_INTERNAL%\" goto move_internal
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
goto retry_rename_internal

:move_internal
set "INTERNAL_MOVED=1"
move /y "%NEW_INTERNAL%" "%OLD_INTERNAL%" >nul 2>&1
if exist "%OLD_INTERNAL%\moru_runtime.json" goto swap_ok
if exist "%OLD_INTERNAL%\" rmdir /s /q "%OLD_INTERNAL%" >nul 2>&1
set /a ATTEMPTS2+=1
if %ATTEMPTS2% geq 30 goto rollback
ping -n 2 127.0.0.1 >nul 2>&1
move /y "%INTERNAL_BAK%" "%OLD_INTERNAL%" >nul 2>&1
if exist "%OLD_INTERNAL%\" if not exist "%INTERNAL_BAK%\" set "INTERNAL_MOVED=0"
goto retry_rename_internal

:swap_ok
del /f /q "%EXE_BAK%" >nul 2>&1
rmdir /s /q "%INTERNAL_BAK%" >nul 2>&1
start "" "%OLD_EXE%" >nul 2>&1
goto cleanup

:rollback
del /f /q "%OLD_EXE%" >nul 2>&1
move /y "%EXE_BAK%" "%OLD_EXE%" >nul 2>&1
if "%INTERNAL_MOVED%"=="1" if exist "%INTERNAL_BAK%\" rmdir /s /q "%OLD_INTERNAL%" >nul 2>&1
if "%INTERNAL_MOVED%"=="1" if exist "%INTERNAL_BAK%\" move /y "%INTERNAL_BAK%" "%OLD_INTERNAL%" >nul 2>&1
start "" "%OLD_EXE%" >nul 2>&1
goto cleanup

:fail_early
:cleanup
rmdir /s /q "%EXTRACTED%" >nul 2>&1
(goto) 2>nul & del /f /q "%~f0" >nul 2>&1
