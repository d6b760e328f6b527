# Makes sure that the Windows features WSL 2 needs are enabled. Prints "true" when a restart is
# needed before WSL can be used, "false" when both were already enabled.
function Set-WslFeatures {
    [CmdletBinding()]
    param()

    $wslFeature = "Microsoft-Windows-Subsystem-Linux"
    $vmPlatformFeature = "VirtualMachinePlatform"
    $rebootRequired = $false

    Write-Verbose "Checking status of '$vmPlatformFeature'..."
    $vmPlatformStatus = Get-WindowsOptionalFeature -Online -FeatureName $vmPlatformFeature -ErrorAction SilentlyContinue
    if ($vmPlatformStatus.State -eq 'EnablePending') {
        Write-Host "Feature '$vmPlatformFeature' is pending enable. A reboot is required."
        return $true
    }
    elseif ($null -eq $vmPlatformStatus -or $vmPlatformStatus.State -ne 'Enabled') {
        Write-Host "Feature '$vmPlatformFeature' is not enabled. Attempting to enable it..."
        try {
            Enable-WindowsOptionalFeature -Online -FeatureName $vmPlatformFeature -NoRestart -ErrorAction Stop
            $rebootRequired = $true
            Write-Host "Feature '$vmPlatformFeature' enabled successfully."
        }
        catch {
            Write-Error "Failed to enable '$vmPlatformFeature': $($_.Exception.Message)"
            return $true
        }
    }
    else {
        Write-Verbose "Feature '$vmPlatformFeature' is already enabled."
    }

    Write-Verbose "Checking status of '$wslFeature'..."
    $wslStatus = Get-WindowsOptionalFeature -Online -FeatureName $wslFeature -ErrorAction SilentlyContinue
    if ($wslStatus.State -eq 'EnablePending') {
        Write-Host "Feature '$wslFeature' is pending enable. A reboot is required."
        return $true
    }
    elseif ($null -eq $wslStatus -or $wslStatus.State -ne 'Enabled') {
        Write-Host "Feature '$wslFeature' is not enabled. Attempting to enable it..."
        try {
            Enable-WindowsOptionalFeature -Online -FeatureName $wslFeature -NoRestart -ErrorAction Stop
            $rebootRequired = $true
            Write-Host "Feature '$wslFeature' enabled successfully."
        }
        catch {
            Write-Error "Failed to enable '$wslFeature': $($_.Exception.Message)"
            return $true
        }
    }
    else {
        Write-Verbose "Feature '$wslFeature' is already enabled."
    }

    if ($rebootRequired) {
        Write-Host "One or more features were enabled. A reboot is recommended."
        return $true
    }
    else {
        Write-Host "All required features were already enabled."
        return $false
    }
}

$result = Set-WslFeatures
if ($result -eq $true) {
    Write-Output "true"
}
else {
    Write-Output "false"
}
